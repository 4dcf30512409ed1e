/*
 * Builds the frames that the benchmark peers send back: an answer is filled with made-up values,
 * serialized by Encoded and wrapped with its message type by FrameBytes. Equal arguments give
 * equal values, so runs stay comparable. ReceiveAllInCalls stands apart: it reads a transfer in
 * bounded pieces.
 */
#include "BenchAnswers.h"

#include <cstdio>

#include "ByteBuffer/ByteBuffer.h"
#include "Protocol/MessageIds.h"

namespace Bench {
namespace {

// SerializeMessage also decodes into its argument, hence the non-const reference.
template <class Answer>
Bytes Encoded(std::uint64_t type, Answer& answer) {
    ByteBuffer buffer(128, true);
    SerializeMessage(buffer, answer);
    const auto* data = static_cast<const unsigned char*>(buffer.Data());
    return FrameBytes(type, Bytes(data, data + buffer.Size()));
}

}  // namespace

MsgAnswerGetMeasure MakeMeasureAnswer(std::size_t imageBytes) {
    MsgAnswerGetMeasure answer;
    for (int angle : {15, 25, 45, 75, 110}) {
        OstrilanMeasurements numbers{};
        numbers.integer64 = angle;
        answer.measurements.measurementsByAngle[static_cast<SpectrumAngle>(angle)] = numbers;
        OstrilanImage& image = answer.measurements.imagesByAngle[static_cast<SpectrumAngle>(angle)];
        // Ten blocks share the size and the division drops the remainder: 16 MiB gives 1677721
        // bytes a block, 16777210 in all, six short of 16777216.
        image.bytes1.assign(imageBytes / 10, static_cast<unsigned char>(angle));
        image.bytes2.assign(imageBytes / 10, 1);
    }
    return answer;
}

Bytes MeasureFrame(std::size_t imageBytes) {
    MsgAnswerGetMeasure answer = MakeMeasureAnswer(imageBytes);
    return Encoded(MessageId::GetMeasure, answer);
}

Bytes JobsFrame(int count) {
    MsgAnswerJobInfo answer;
    answer.jobs.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "job-%06d", i);
        answer.jobs.push_back(JobAdvancedInfo{name, static_cast<unsigned>(i), i % 7, i % 2 == 0});
    }
    return Encoded(MessageId::GetJobs, answer);
}

bool ReceiveAllInCalls(Platform::SocketHandle socket, void* buffer, std::uint64_t length, std::int32_t perCall) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        // `perCall` must be positive. With 100000 bytes left and 65536 a call, this asks for
        // 65536, then for 34464 if the first call was filled.
        const auto asked = static_cast<std::int32_t>(length < static_cast<std::uint64_t>(perCall) ? length : perCall);
        const std::int64_t got = Platform::ReceiveSome(socket, bytes, asked);
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace Bench
