// The byte stream under the frames: the socket, the read-ahead, the
// deadlines, and the tee that copies every byte that passes to a recorder.
// It knows nothing of frames.
#pragma once

#include <atomic>
#include <cstdint>

#include "Network/LinkMemory.h"
#include "Platform/Platform.h"

namespace Recording {
class FrameRecorder;
}

namespace Network {

/// Time limit that means "no limit" for Send, Receive and ReceiveMessage.
constexpr std::uint32_t NoTimeLimit = 0xFFFFFFFFu;

/// A deadline on the monotonic clock that never comes.
constexpr std::uint64_t NoDeadline = ~std::uint64_t{0};

/// Why a receive came back.
enum class ReceiveEnd { Complete, Closed, Failed, TimedOut };

class ByteStream {
public:
    /// Reads and writes `socket` (the link's, which outlives the stream),
    /// reading ahead into `memory`'s read-ahead; failures are reported with
    /// `reporter` as their source.
    ByteStream(const Platform::SocketHandle& socket, LinkMemory& memory, void* reporter)
        : socket_(socket), readAhead_(memory.ReadAhead()), reporter_(reporter) {}
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    /// Sends `length` bytes until `deadline` (NoDeadline: none); true when
    /// all of them were handed to the platform.
    bool SendBefore(const void* data, std::uint64_t length, std::uint64_t deadline);

    /// Receives `length` bytes until `deadline`, saying in `end` why it came back.
    std::uint64_t ReceiveBefore(void* buffer, std::uint64_t length, std::uint64_t deadline, ReceiveEnd& end);

    /// Receives at least `least` and at most `most` bytes, straight into
    /// `buffer` (bytes read ahead first), never reading beyond `most`.
    std::uint64_t ReceiveSomeBefore(void* buffer, std::uint64_t least, std::uint64_t most, std::uint64_t deadline,
                                    ReceiveEnd& end);

    /// Reads and discards `count` bytes until `deadline`; true when all came.
    bool SkipBefore(std::uint64_t count, std::uint64_t deadline, ReceiveEnd& end);

    /// The bytes read ahead and not yet received, at `held` (how many in the result).
    std::uint32_t ReadAhead(const unsigned char*& held) const;
    /// Counts `count` of the bytes read ahead as received, as if copied out.
    void ConsumeReadAhead(std::uint32_t count);
    bool HasReadAhead() const { return readAheadEnd_ > readAheadStart_; }

    /// Every byte sent or received from now on is copied to `recorder` as it
    /// passes (null: to nobody). Not owned. Set it between frames.
    void SetTee(Recording::FrameRecorder* recorder);
    Recording::FrameRecorder* Tee() const { return tee_.load(); }

    /// The deadline `timeoutMs` from now; NoDeadline for NoTimeLimit.
    static std::uint64_t DeadlineAfter(std::uint32_t timeoutMs);

    /// The wait that is left until `deadline`, as a time limit.
    static std::uint32_t WaitLeft(std::uint64_t deadline);

private:
    /// One receive of at most `length` bytes into `into`, waiting until
    /// `deadline` for the first: how many came, or 0 with `end` saying why.
    std::uint64_t ReceivePiece(unsigned char* into, std::uint64_t length, std::uint64_t deadline, ReceiveEnd& end);
    /// Copies up to `length` read-ahead bytes to `into`; returns how many.
    std::uint64_t TakeReadAhead(unsigned char* into, std::uint64_t length);
    /// Hands received bytes to the tee.
    void Received(const void* bytes, std::uint64_t count);

    const Platform::SocketHandle& socket_;
    unsigned char* readAhead_;
    std::uint32_t readAheadStart_ = 0;
    std::uint32_t readAheadEnd_ = 0;
    void* reporter_;
    // Atomic: a copy of a client on another thread may start or stop a recording.
    std::atomic<Recording::FrameRecorder*> tee_{nullptr};
};

}  // namespace Network
