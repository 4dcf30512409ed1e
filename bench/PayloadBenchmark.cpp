// How fast large answers move. A GetMeasure of 16, 64 and 256 MiB of images
// and a GetJobs of 1,000 and 100,000 jobs through the exported class (and
// the C interface), each beside a bare blocking one-way transfer of the same
// bytes into a buffer that is reused from call to call: in one receive call
// per rest of the frame, and in small calls, which loopback serves fastest. Both are timed on the receiving side,
// against the same peer on 127.0.0.1, which answers from a frame encoded
// before the clock runs (bench/BenchPeer.h), so the peer's encoding is not
// measured. Also the encoding and decoding of a measurement record alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>
#include <OstrilanDriverAPI/ostrilan.h>

#include "BenchAnswers.h"
#include "BenchPeer.h"
#include "ByteBuffer/ByteBuffer.h"
#include "ClientDriverAPI/AnswerStorage.h"
#include "ClientDriverAPI/CJobList.h"
#include "Messages/SerializedMessages.h"
#include "Protocol/MessageIds.h"

namespace {

// The bare side: a request frame out, the whole answer frame back into one
// buffer that every iteration reuses; in calls of at most `perCall` bytes
// (0: each call asks for all that is left).
void BareTransfer(benchmark::State& state, std::uint64_t type, const Bench::Bytes& answer, std::int32_t perCall = 0) {
    Bench::FramePeer peer(0, answer);
    Network::Connection* link = Bench::BareLink(peer.Port());
    if (link == nullptr) {
        state.SkipWithError("no link");
        return;
    }
    const Bench::Bytes request = Bench::FrameBytes(type, Bench::Bytes{2, 0, 0, 0, 'J', '1'});
    Bench::Bytes received(answer.size());
    for (auto _ : state) {
        Bench::SendAll(link->socketHandle, request.data(), request.size());
        if (perCall == 0)
            Bench::ReceiveAll(link->socketHandle, received.data(), received.size());
        else
            Bench::ReceiveAllInCalls(link->socketHandle, received.data(), received.size(), perCall);
        benchmark::DoNotOptimize(received.data());
    }
    Network::Delete(link);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}

void BM_BareOneWay(benchmark::State& state) {
    const Bench::Bytes answer = Bench::MeasureFrame(static_cast<std::size_t>(state.range(0)) << 20);
    BareTransfer(state, MessageId::GetMeasure, answer);
}
BENCHMARK(BM_BareOneWay)->ArgName("MiB")->Arg(16)->Arg(64)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);

// The best bare transfer: the same frame received in calls of 16 or 64 KiB.
void BM_BareOneWaySmallCalls(benchmark::State& state) {
    const Bench::Bytes answer = Bench::MeasureFrame(static_cast<std::size_t>(state.range(0)) << 20);
    BareTransfer(state, MessageId::GetMeasure, answer, static_cast<std::int32_t>(state.range(1) << 10));
}
BENCHMARK(BM_BareOneWaySmallCalls)
    ->ArgNames({"MiB", "KiB"})
    ->Args({64, 16})
    ->Args({64, 64})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The library's side: the class fetches `answer` from a peer on port 8889
// into one result over and over; `fetch` makes one call, `taken` says
// afterwards whether the result holds the answer. Like the bare side's
// buffer, the result and what the link keeps between answers are warm
// before the clock runs: the figure is that of repeated fetches, not of a
// link's first ones.
template <class Result, class Fetch, class Taken>
void LibraryTransfer(benchmark::State& state, const Bench::Bytes& answer, Fetch fetch, Taken taken) {
    Bench::FramePeer peer(DriverServicePort, answer);
    if (!peer.Listening()) {
        state.SkipWithError("port 8889 is taken");
        return;
    }
    {
        OstrilanRemoteDriver driver;
        if (!driver.Connect()) state.SkipWithError("no link");
        Result result;
        for (int warmUp = 0; warmUp < 2; ++warmUp) fetch(driver, result);
        for (auto _ : state) fetch(driver, result);
        if (!taken(result)) state.SkipWithError("the answer was not taken");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}

void BM_GetMeasure(benchmark::State& state) {
    const Bench::Bytes answer = Bench::MeasureFrame(static_cast<std::size_t>(state.range(0)) << 20);
    LibraryTransfer<OstrilanMeasurementsFull>(
        state, answer,
        [](OstrilanRemoteDriver& driver, OstrilanMeasurementsFull& result) {
            driver.GetMeasure("J1", result);
            benchmark::DoNotOptimize(result.imagesByAngle.size());
        },
        [](const OstrilanMeasurementsFull& result) { return result.imagesByAngle.size() == 5; });
}
BENCHMARK(BM_GetMeasure)->ArgName("MiB")->Arg(16)->Arg(64)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);

// The C interface's side, as the class's: the same peer, two calls before
// the clock runs, each answer freed before the next call as a C caller does.
template <class Fetch>
void CInterfaceTransfer(benchmark::State& state, const Bench::Bytes& answer, Fetch fetch) {
    Bench::FramePeer peer(DriverServicePort, answer);
    if (!peer.Listening()) {
        state.SkipWithError("port 8889 is taken");
        return;
    }
    ostrilan_driver* driver = ostrilan_driver_new();
    std::int32_t status = 0;
    if (ostrilan_connect(driver, &status) != OSTRILAN_OK) state.SkipWithError("no link");
    bool taken = true;
    for (int warmUp = 0; warmUp < 2; ++warmUp) taken = fetch(driver) && taken;
    for (auto _ : state) taken = fetch(driver) && taken;
    if (!taken) state.SkipWithError("the answer was not taken");
    ostrilan_driver_free(driver);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}

void BM_GetMeasureThroughTheCInterface(benchmark::State& state) {
    const Bench::Bytes answer = Bench::MeasureFrame(static_cast<std::size_t>(state.range(0)) << 20);
    CInterfaceTransfer(state, answer, [](ostrilan_driver* driver) {
        ostrilan_measurements* result = nullptr;
        std::int32_t status = 0;
        const bool taken =
            ostrilan_get_measure(driver, "J1", &result, &status) == OSTRILAN_OK && result->image_count == 5;
        ostrilan_measurements_free(result);
        return taken;
    });
}
BENCHMARK(BM_GetMeasureThroughTheCInterface)
    ->ArgName("MiB")
    ->Arg(16)
    ->Arg(64)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_BareJobList(benchmark::State& state) {
    const Bench::Bytes answer = Bench::JobsFrame(static_cast<int>(state.range(0)));
    BareTransfer(state, MessageId::GetJobs, answer);
}
BENCHMARK(BM_BareJobList)->ArgName("jobs")->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareJobListSmallCalls(benchmark::State& state) {
    const Bench::Bytes answer = Bench::JobsFrame(static_cast<int>(state.range(0)));
    BareTransfer(state, MessageId::GetJobs, answer, static_cast<std::int32_t>(state.range(1) << 10));
}
BENCHMARK(BM_BareJobListSmallCalls)
    ->ArgNames({"jobs", "KiB"})
    ->Args({100000, 16})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_GetJobs(benchmark::State& state) {
    const Bench::Bytes answer = Bench::JobsFrame(static_cast<int>(state.range(0)));
    const auto count = static_cast<std::size_t>(state.range(0));
    LibraryTransfer<std::vector<JobAdvancedInfo>>(
        state, answer,
        [](OstrilanRemoteDriver& driver, std::vector<JobAdvancedInfo>& jobs) {
            benchmark::DoNotOptimize(driver.GetJobs(jobs));
        },
        [count](const std::vector<JobAdvancedInfo>& jobs) { return jobs.size() == count; });
}
BENCHMARK(BM_GetJobs)->ArgName("jobs")->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetJobsThroughTheCInterface(benchmark::State& state) {
    const Bench::Bytes answer = Bench::JobsFrame(static_cast<int>(state.range(0)));
    const auto count = static_cast<std::size_t>(state.range(0));
    CInterfaceTransfer(state, answer, [count](ostrilan_driver* driver) {
        ostrilan_job_list* jobs = nullptr;
        std::int32_t status = 0;
        const bool taken = ostrilan_get_jobs(driver, &jobs, &status) == OSTRILAN_OK && jobs->count == count;
        ostrilan_job_list_free(jobs);
        return taken;
    });
}
BENCHMARK(BM_GetJobsThroughTheCInterface)
    ->ArgName("jobs")
    ->Arg(1000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_EncodeMeasurement(benchmark::State& state) {
    MsgAnswerGetMeasure answer = Bench::MakeMeasureAnswer(static_cast<std::size_t>(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state) {
        ByteBuffer buffer(128, true);
        SerializeMessage(buffer, answer);
        size = buffer.Size();
        benchmark::DoNotOptimize(buffer.Data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeMeasurement)->Arg(1 << 20)->Arg(16 << 20);

// As a connection encodes: into the storage the previous message left behind.
void BM_EncodeMeasurementReusedStorage(benchmark::State& state) {
    MsgAnswerGetMeasure answer = Bench::MakeMeasureAnswer(static_cast<std::size_t>(state.range(0)));
    ByteStorage storage;
    std::size_t size = 0;
    for (auto _ : state) {
        ByteBuffer buffer(std::move(storage));
        SerializeMessage(buffer, answer);
        size = buffer.Size();
        benchmark::DoNotOptimize(buffer.Data());
        storage = buffer.ReleaseStorage();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeMeasurementReusedStorage)->Arg(1 << 20)->Arg(16 << 20);

void BM_DecodeMeasurement(benchmark::State& state) {
    MsgAnswerGetMeasure answer = Bench::MakeMeasureAnswer(static_cast<std::size_t>(state.range(0)));
    ByteBuffer encoded(128, true);
    SerializeMessage(encoded, answer);
    for (auto _ : state) {
        ByteBuffer buffer(ByteBuffer::InPlace{}, encoded.Data(), encoded.Size());
        MsgAnswerGetMeasure decoded;
        SerializeMessage(buffer, decoded);
        benchmark::DoNotOptimize(decoded.measurements.imagesByAngle.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.Size()));
}
BENCHMARK(BM_DecodeMeasurement)->Arg(1 << 20)->Arg(16 << 20);

// A payload given in pieces of at most 64 KiB, as a link's receive calls give it.
class PiecewiseSource final : public ByteSource {
public:
    explicit PiecewiseSource(const unsigned char* bytes) : next_(bytes) {}

protected:
    std::size_t ReadSome(unsigned char* into, std::size_t least, std::size_t most) override {
        const std::size_t count = std::max(least, std::min(most, std::size_t{64} << 10));
        std::memcpy(into, next_, count);
        next_ += count;
        return count;
    }

private:
    const unsigned char* next_;
};

// The decode of a job list alone, into the list that the decode before
// filled (as the class's spare list is): held whole (0), or streamed through
// a 256 KiB window as a link decodes a frame still arriving (1).
void BM_DecodeJobList(benchmark::State& state) {
    const std::size_t count = 100000;
    MsgAnswerJobInfo answer;
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "job-%06zu", i);
        answer.jobs.push_back(JobAdvancedInfo{name, static_cast<unsigned>(i), static_cast<int>(i % 7), i % 2 == 0});
    }
    ByteBuffer encoded(128, true);
    SerializeMessage(encoded, answer);
    std::vector<unsigned char> window(std::size_t{256} << 10);
    MsgAnswerJobInfo decoded;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            ByteBuffer buffer(ByteBuffer::InPlace{}, encoded.Data(), encoded.Size());
            SerializeMessage(buffer, decoded);
        } else {
            PiecewiseSource source(encoded.Data());
            source.Stream(encoded.Size(), window.data(), window.size());
            ByteBuffer buffer(source);
            SerializeMessage(buffer, decoded);
        }
        benchmark::DoNotOptimize(decoded.jobs.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.Size()));
}
BENCHMARK(BM_DecodeJobList)->ArgName("streamed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same list decoded as the C interface decodes it, straight into its C
// form, in the storage of the list freed before.
void BM_DecodeJobListInCForm(benchmark::State& state) {
    const Bench::Bytes frame = Bench::JobsFrame(100000);
    const unsigned char* payload = frame.data() + 16;
    const std::size_t size = frame.size() - 16;
    std::vector<unsigned char> window(std::size_t{256} << 10);
    ClientDriverAPI::AnswerStorage* store = ClientDriverAPI::AnswerStorage::Make();
    store->Open();
    for (auto _ : state) {
        ClientDriverAPI::CJobListAnswer answer(store);
        if (state.range(0) == 0) {
            ByteBuffer buffer(ByteBuffer::InPlace{}, payload, size);
            ClientDriverAPI::DecodeJobList(buffer, answer);
        } else {
            PiecewiseSource source(payload);
            source.Stream(size, window.data(), window.size());
            ByteBuffer buffer(source);
            ClientDriverAPI::DecodeJobList(buffer, answer);
        }
        ostrilan_job_list* list = answer.HandOut();
        benchmark::DoNotOptimize(list->jobs);
        ostrilan_job_list_free(list);
    }
    store->Close();
    store->LetGo();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecodeJobListInCForm)->ArgName("streamed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
