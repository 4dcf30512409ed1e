// Reading a recording back: the frames of both directions in the order they
// were completed, reassembled from their TCP segments. Standard library only,
// so that the command-line client can compile it from source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Recording/FrameRecorder.h"

namespace Recording {

/// One frame of a recording.
struct RecordedFrame {
    Direction direction = Direction::Sent;
    std::uint64_t timeUs = 0;  ///< the time stamp of the packet that completed it
    std::uint32_t size = 0;    ///< the header's payload size (the payload's length)
    std::uint32_t unused = 0;  ///< the header's 4 bytes without meaning
    std::uint64_t type = 0;
    std::vector<std::uint8_t> payload;
    std::size_t packet = 0;       ///< the number (from 1, as Wireshark counts) of the packet that completed it
    bool endsWithSegment = true;  ///< false when more stream bytes followed it in the same segment

    /// The whole frame as it went over the link: the 16-byte header, then the payload.
    std::vector<std::uint8_t> Bytes() const;
};

/// How reading a recording ended.
struct RecordingEnd {
    std::size_t frames = 0;  ///< the whole frames read
    /// The file ends inside a packet or a frame, as a crash of the recording
    /// application leaves it; every whole frame before was read.
    bool cut = false;
    std::string cutReason;
    /// Not empty when the file cannot be read or is no recording; the frames
    /// before the fault were read.
    std::string error;
};

/// A recording read whole.
struct RecordingContents {
    std::vector<RecordedFrame> frames;
    bool cut = false;  ///< as RecordingEnd::cut
    std::string cutReason;
    std::string error;  ///< as RecordingEnd::error; `frames` then holds what was read before the fault
};

/// Reads the recording at `path` frame by frame: `take` gets each frame as
/// it is completed, so that memory is bounded by the largest frame, not by
/// the file.
RecordingEnd ReadRecording(const std::string& path, const std::function<void(RecordedFrame&&)>& take);

/// Reads the recording at `path` whole.
RecordingContents ReadRecording(const std::string& path);

}  // namespace Recording
