// How fast large answers move. A GetMeasure of 16, 64 and 256 MiB of images
// and a GetJobs of 1,000 and 100,000 jobs through the exported class, each
// beside a bare blocking one-way transfer of the same bytes into a buffer
// that is reused from call to call. Both are timed on the receiving side,
// against the same peer on 127.0.0.1, which answers from a frame encoded
// before the clock runs (bench/BenchPeer.h), so the peer's encoding is not
// measured. Also the encoding and decoding of a measurement record alone.
#include <benchmark/benchmark.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <cstdio>

#include "BenchPeer.h"
#include "ByteBuffer/ByteBuffer.h"
#include "Messages/SerializedMessages.h"
#include "Protocol/MessageIds.h"

namespace {

// Five angles, each with a numeric entry and an image of two blocks; the
// images make up `imageBytes` together.
MsgAnswerGetMeasure MakeAnswer(std::size_t imageBytes) {
    MsgAnswerGetMeasure answer;
    for (int angle : {15, 25, 45, 75, 110}) {
        OstrilanMeasurements numbers{};
        numbers.integer64 = angle;
        answer.measurements.measurementsByAngle[static_cast<SpectrumAngle>(angle)] = numbers;
        OstrilanImage& image = answer.measurements.imagesByAngle[static_cast<SpectrumAngle>(angle)];
        image.bytes1.assign(imageBytes / 10, static_cast<unsigned char>(angle));
        image.bytes2.assign(imageBytes / 10, 1);
    }
    return answer;
}

MsgAnswerJobInfo MakeJobList(int count) {
    MsgAnswerJobInfo answer;
    answer.jobs.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "job-%06d", i);
        answer.jobs.push_back(JobAdvancedInfo{name, static_cast<unsigned>(i), i % 7, i % 2 == 0});
    }
    return answer;
}

template <class Answer>
Bench::Bytes Encoded(std::uint64_t type, Answer& answer) {
    ByteBuffer buffer(128, true);
    SerializeMessage(buffer, answer);
    const auto* data = static_cast<const unsigned char*>(buffer.Data());
    return Bench::FrameBytes(type, Bench::Bytes(data, data + buffer.Size()));
}

Bench::Bytes MeasureFrame(std::size_t imageBytes) {
    MsgAnswerGetMeasure answer = MakeAnswer(imageBytes);
    return Encoded(MessageId::GetMeasure, answer);
}

Bench::Bytes JobsFrame(int count) {
    MsgAnswerJobInfo answer = MakeJobList(count);
    return Encoded(MessageId::GetJobs, answer);
}

// The bare side: a request frame out, the whole answer frame back into one
// buffer that every iteration reuses.
void BareTransfer(benchmark::State& state, std::uint64_t type, const Bench::Bytes& answer) {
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
        Bench::ReceiveAll(link->socketHandle, received.data(), received.size());
        benchmark::DoNotOptimize(received.data());
    }
    Network::Delete(link);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}

void BM_BareOneWay(benchmark::State& state) {
    const Bench::Bytes answer = MeasureFrame(static_cast<std::size_t>(state.range(0)) << 20);
    BareTransfer(state, MessageId::GetMeasure, answer);
}
BENCHMARK(BM_BareOneWay)->ArgName("MiB")->Arg(16)->Arg(64)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);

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
    const Bench::Bytes answer = MeasureFrame(static_cast<std::size_t>(state.range(0)) << 20);
    LibraryTransfer<OstrilanMeasurementsFull>(
        state, answer,
        [](OstrilanRemoteDriver& driver, OstrilanMeasurementsFull& result) {
            driver.GetMeasure("J1", result);
            benchmark::DoNotOptimize(result.imagesByAngle.size());
        },
        [](const OstrilanMeasurementsFull& result) { return result.imagesByAngle.size() == 5; });
}
BENCHMARK(BM_GetMeasure)->ArgName("MiB")->Arg(16)->Arg(64)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareJobList(benchmark::State& state) {
    const Bench::Bytes answer = JobsFrame(static_cast<int>(state.range(0)));
    BareTransfer(state, MessageId::GetJobs, answer);
}
BENCHMARK(BM_BareJobList)->ArgName("jobs")->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetJobs(benchmark::State& state) {
    const Bench::Bytes answer = JobsFrame(static_cast<int>(state.range(0)));
    const auto count = static_cast<std::size_t>(state.range(0));
    LibraryTransfer<std::vector<JobAdvancedInfo>>(
        state, answer,
        [](OstrilanRemoteDriver& driver, std::vector<JobAdvancedInfo>& jobs) {
            benchmark::DoNotOptimize(driver.GetJobs(jobs));
        },
        [count](const std::vector<JobAdvancedInfo>& jobs) { return jobs.size() == count; });
}
BENCHMARK(BM_GetJobs)->ArgName("jobs")->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_EncodeMeasurement(benchmark::State& state) {
    MsgAnswerGetMeasure answer = MakeAnswer(static_cast<std::size_t>(state.range(0)));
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
    MsgAnswerGetMeasure answer = MakeAnswer(static_cast<std::size_t>(state.range(0)));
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
    MsgAnswerGetMeasure answer = MakeAnswer(static_cast<std::size_t>(state.range(0)));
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

}  // namespace

BENCHMARK_MAIN();
