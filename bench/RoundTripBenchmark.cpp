// What one request costs: a whole Cancel request through the exported class
// and through the C interface, against a bare blocking round trip of the
// same bytes (a 17-byte request frame out, a 20-byte answer frame back).
// Both run against the same peer (bench/BenchPeer.h), which answers from
// pre-encoded bytes, so that the difference is the client's alone.
#include <benchmark/benchmark.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>
#include <OstrilanDriverAPI/ostrilan.h>

#include <cstdio>

#include "BenchPeer.h"
#include "Protocol/MessageIds.h"

namespace {

const Bench::Bytes cancelAnswer = Bench::StatusFrame(MessageId::Cancel);

void BM_BareBlockingRoundTrip(benchmark::State& state) {
    Bench::FramePeer peer(0, cancelAnswer);
    Network::Connection* link = Bench::BareLink(peer.Port());
    if (link == nullptr) {
        state.SkipWithError("no link");
        return;
    }
    const Bench::Bytes request = Bench::FrameBytes(MessageId::Cancel, Bench::Bytes(1, 0));
    unsigned char answer[20];
    for (auto _ : state) {
        Bench::SendAll(link->socketHandle, request.data(), request.size());
        Bench::ReceiveAll(link->socketHandle, answer, sizeof answer);
    }
    Network::Delete(link);
}
BENCHMARK(BM_BareBlockingRoundTrip)->UseRealTime();

void BM_CancelRequest(benchmark::State& state) {
    Bench::FramePeer peer(DriverServicePort, cancelAnswer);
    if (!peer.Listening()) {
        state.SkipWithError("port 8889 is taken");
        return;
    }
    OstrilanRemoteDriver driver;
    if (!driver.Connect()) state.SkipWithError("no link");
    for (auto _ : state) benchmark::DoNotOptimize(driver.Cancel());
}
BENCHMARK(BM_CancelRequest)->UseRealTime();

void BM_CancelRequestThroughTheCInterface(benchmark::State& state) {
    Bench::FramePeer peer(DriverServicePort, cancelAnswer);
    if (!peer.Listening()) {
        state.SkipWithError("port 8889 is taken");
        return;
    }
    ostrilan_driver* driver = ostrilan_driver_new();
    std::int32_t status = 0;
    if (ostrilan_connect(driver, &status) != OSTRILAN_OK) state.SkipWithError("no link");
    for (auto _ : state) benchmark::DoNotOptimize(ostrilan_cancel(driver, &status));
    ostrilan_driver_free(driver);
}
BENCHMARK(BM_CancelRequestThroughTheCInterface)->UseRealTime();

// The same request with the link recorded into a file: beside
// BM_CancelRequest, what a recording costs (and that none costs nothing).
void BM_CancelRequestRecorded(benchmark::State& state) {
    Bench::FramePeer peer(DriverServicePort, cancelAnswer);
    if (!peer.Listening()) {
        state.SkipWithError("port 8889 is taken");
        return;
    }
    OstrilanRemoteDriver driver;
    if (!driver.StartRecording("RoundTripBenchmark-recording.pcap") || !driver.Connect())
        state.SkipWithError("no recorded link");
    for (auto _ : state) benchmark::DoNotOptimize(driver.Cancel());
    driver.StopRecording();
    std::remove("RoundTripBenchmark-recording.pcap");
}
BENCHMARK(BM_CancelRequestRecorded)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
