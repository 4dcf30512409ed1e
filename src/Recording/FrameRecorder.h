// The writer of a recording: every frame a link sends or receives, appended
// to a pcap file that Wireshark's dissector of the protocol decodes as it is
// (see docs/record-replay.md for the layout). A link hands it the bytes of
// its stream as they pass (Pass); it cuts them into the frames' segments
// itself, holding at most one segment per direction.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "Recording/PcapLayout.h"

namespace Recording {

/// Which way a frame went, as the recording client sees it: Sent frames go
/// to the service (port 8889), Received frames come from it.
enum class Direction { Sent, Received };

class FrameRecorder {
public:
    /// Creates (truncates) `path` and writes the pcap header and the TCP
    /// handshake; null when the file cannot be written or no memory was to be
    /// had (the latter reported, code 3). Free it with Network::Delete.
    static FrameRecorder* Open(const char* path);

    /// Appends one whole frame (its 16-byte header, then `payloadSize` bytes
    /// of payload) in `direction`, as one or more TCP segments, then flushes,
    /// so that a crash of the application loses at most the frame being
    /// written. Any thread may call it. False when the file could not be
    /// written; nothing is appended after a failed write.
    bool Append(Direction direction, const void* header, const void* payload, std::uint32_t payloadSize);

    /// Takes `count` bytes of the stream in `direction` as they pass, and
    /// writes them in the segments Append would make of their frames: a
    /// segment when it is full or its frame ends, and the file is flushed at
    /// the end of each frame. Any thread may call it.
    void Pass(Direction direction, const void* bytes, std::uint64_t count);

    /// A new link's stream starts: a frame that the last link broke off in
    /// either direction is completed with zeros, so that the frames recorded
    /// after it are read as what they are.
    void StreamStarts();

    /// Writes the client's FIN and closes the file.
    ~FrameRecorder();

    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    /// Public for Network::New only; use Open.
    explicit FrameRecorder(std::FILE* file);

private:
    /// Writes one packet of `flags` whose TCP payload is the `length` bytes
    /// from `offset` of the stream made of `first` (`firstSize` bytes) and `second`.
    bool WriteSegment(Direction direction, std::uint8_t flags, const unsigned char* first, std::uint32_t firstSize,
                      const unsigned char* second, std::uint64_t offset, std::uint32_t length);
    bool WriteHandshake();

    /// The frame that is passing in one direction, and its segment so far.
    struct Passing {
        unsigned char header[16];
        std::uint32_t headerHave = 0;
        std::uint64_t frameLeft = 0;  ///< payload bytes still to come, once the header is whole
        unsigned char segment[detail::SegmentPayload];
        std::uint32_t segmentHave = 0;
    };
    /// Pass's step under the lock.
    void PassLocked(Direction direction, const unsigned char* bytes, std::uint64_t count);

    std::mutex mutex_;
    Passing passing_[2];
    std::FILE* file_;
    bool failed_ = false;
    std::chrono::steady_clock::time_point start_;
    std::uint32_t clientSequence_;
    std::uint32_t serviceSequence_;
    std::uint16_t ipIdentification_ = 0;
};

}  // namespace Recording
