// Reading a recording back: the frames of both directions in the order they
// were completed, reassembled from their TCP segments. Standard library only,
// so that the command-line client can compile it from source.
#pragma once

#include <cstddef>
#include <cstdint>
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

struct RecordingContents {
    std::vector<RecordedFrame> frames;
    /// The file ends inside a packet or a frame, as a crash of the recording
    /// application leaves it; `frames` holds every whole frame before.
    bool cut = false;
    std::string cutReason;
    /// Not empty when the file cannot be read or is no recording; `frames`
    /// then holds what was read before the fault.
    std::string error;
};

/// Reads the recording at `path`.
RecordingContents ReadRecording(const std::string& path);

}  // namespace Recording
