// How fast megabyte answers move: encoding and decoding a measurement record
// with large images, and a whole GetMeasure over loopback.
#include <benchmark/benchmark.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <thread>

#include "ByteBuffer/ByteBuffer.h"
#include "Messages/RawMessages.h"
#include "Messages/RecordSerialization.h"
#include "Messages/SerializedMessages.h"
#include "Network/Connection.h"
#include "Network/Listener.h"
#include "Protocol/MessageIds.h"

namespace {

// Five angles, each with a numeric entry and an image of two blocks.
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

void BM_GetMeasureOverLoopback(benchmark::State& state) {
    Network::Listener* listener = Network::CreateListener(DriverServicePort, DriverServiceAddress);
    if (listener == nullptr) {
        state.SkipWithError("port 8889 is taken");
        return;
    }
    static MsgAnswerGetMeasure answer;
    answer = MakeAnswer(static_cast<std::size_t>(state.range(0)));
    std::thread peer([listener] {
        Network::Connection* connection = listener->AcceptConnection(10000);
        if (connection == nullptr) return;
        connection->RegisterDeserializer<MsgGetMeasure>(MessageId::GetMeasure, &SerializeMessage);
        connection->RegisterSerializer<MsgAnswerGetMeasure>(MessageId::GetMeasure, &SerializeMessage);
        connection->RegisterHandler<MsgConnect>(
            MessageId::Connect,
            [](Network::Connection* from, MsgConnect&, void*) {
                MsgAnswer ok;
                from->SendMessage(MessageId::ConnectAnswer, ok);
            },
            nullptr);
        connection->RegisterHandler<MsgGetMeasure>(
            MessageId::GetMeasure,
            [](Network::Connection* from, MsgGetMeasure&, void*) { from->SendMessage(MessageId::GetMeasure, answer); },
            nullptr);
        connection->ReceiveWithHandlers(-1);
        Network::Delete(connection);
    });
    {
        OstrilanRemoteDriver driver;
        if (!driver.Connect()) state.SkipWithError("no link");
        OstrilanMeasurementsFull result;
        for (auto _ : state) {
            driver.GetMeasure("J1", result);
            benchmark::DoNotOptimize(result.imagesByAngle.size());
        }
    }
    peer.join();
    Network::Delete(listener);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_GetMeasureOverLoopback)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
