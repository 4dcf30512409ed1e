// The answers the payload benchmarks fetch, encoded before any clock runs:
// a measurement whose five images make up a given size, and a job list.
#pragma once

#include <cstddef>

#include "BenchPeer.h"
#include "Messages/SerializedMessages.h"

namespace Bench {

/// Five angles, each with a numeric entry and an image of two blocks; the
/// images make up `imageBytes` together.
MsgAnswerGetMeasure MakeMeasureAnswer(std::size_t imageBytes);

/// The whole GetMeasure answer frame of MakeMeasureAnswer(`imageBytes`).
Bytes MeasureFrame(std::size_t imageBytes);

/// The whole GetJobs answer frame of `count` jobs named "job-000000" on.
Bytes JobsFrame(int count);

/// Receives exactly `length` bytes on a blocking socket in calls of at most
/// `perCall` bytes each: the bare transfer that loopback serves fastest.
bool ReceiveAllInCalls(Platform::SocketHandle socket, void* buffer, std::uint64_t length, std::int32_t perCall);

}  // namespace Bench
