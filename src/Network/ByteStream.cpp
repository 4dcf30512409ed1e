#include "Network/ByteStream.h"

#include <cstring>

#include "Hooks/Diagnostics.h"
#include "Recording/FrameRecorder.h"

namespace Network {
namespace {

// One call moves fewer than 2^31 bytes: the platform takes a signed 32-bit count.
std::int32_t ChunkOf(std::uint64_t outstanding) {
    return static_cast<std::int32_t>(outstanding > 0x7fffffffu ? 0x7fffffffu : outstanding);
}

// A receive call asks for at most the platform's best size: a large block
// comes in several calls, each straight into its place.
std::int32_t ReceiveChunkOf(std::uint64_t outstanding) {
    constexpr auto largest = static_cast<std::uint64_t>(Platform::LargestReceiveCall);
    return static_cast<std::int32_t>(outstanding > largest ? largest : outstanding);
}

}  // namespace

bool ByteStream::SendBefore(const void* data, std::uint64_t length, std::uint64_t deadline) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint64_t sent = 0;
    while (sent < length) {
        const std::int64_t result = Platform::SendSome(socket_, bytes + sent, ChunkOf(length - sent));
        if (result == Platform::IoFailed) {
            ReportError(reporter_, SendFailed, "Connection::Send send return error");
            break;
        }
        if (result > 0) sent += static_cast<std::uint64_t>(result);
        if (sent == length) break;
        // The socket buffer is full: sleep until there is room, or until the
        // limit is up. Without a limit that is one wait, never a polling loop.
        if (Platform::MonotonicMilliseconds() >= deadline) break;
        Platform::WaitForSocket(socket_, Platform::Readiness::Writable, WaitLeft(deadline));
    }
    // What went out is on the wire, whole or not: the recording holds it too.
    if (Recording::FrameRecorder* tee = tee_.load()) tee->Pass(Recording::Direction::Sent, data, sent);
    return sent == length;
}

std::uint64_t ByteStream::ReceivePiece(unsigned char* into, std::uint64_t length, std::uint64_t deadline,
                                       ReceiveEnd& end) {
    for (;;) {
        // The platform waits for the first byte itself, until the deadline:
        // a receive that has to wait then costs as few calls as it can.
        const std::int64_t result = Platform::ReceiveWithin(socket_, into, ReceiveChunkOf(length), WaitLeft(deadline));
        if (result == Platform::IoFailed) {
            ReportError(reporter_, ReceiveFailed, "Connection::Receive recv return error");
            end = ReceiveEnd::Failed;
            return 0;
        }
        if (result == 0) {
            end = ReceiveEnd::Closed;  // the peer has closed the connection
            return 0;
        }
        if (result > 0) return static_cast<std::uint64_t>(result);
        // Nothing came within the wait; without a limit the wait came back
        // early, so it goes on. Never a polling loop.
        if (Platform::MonotonicMilliseconds() >= deadline) {
            end = ReceiveEnd::TimedOut;
            return 0;
        }
    }
}

std::uint64_t ByteStream::ReceiveBefore(void* buffer, std::uint64_t length, std::uint64_t deadline, ReceiveEnd& end) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    end = ReceiveEnd::Complete;
    // What an earlier read brought along comes first.
    std::uint64_t received = TakeReadAhead(bytes, length);
    while (received < length) {
        const std::uint64_t outstanding = length - received;
        // A short read goes through the read-ahead buffer, so that the next
        // frame's header (or a whole small frame) comes with it in the same
        // call; a large one goes straight to its destination.
        if (outstanding >= LinkMemory::ReadAheadSize) {
            const std::uint64_t got = ReceivePiece(bytes + received, outstanding, deadline, end);
            if (got == 0) break;
            received += got;
            continue;
        }
        const std::uint64_t got = ReceivePiece(readAhead_, LinkMemory::ReadAheadSize, deadline, end);
        if (got == 0) break;
        readAheadStart_ = 0;
        readAheadEnd_ = static_cast<std::uint32_t>(got);
        received += TakeReadAhead(bytes + received, outstanding);
    }
    Received(bytes, received);
    return received;
}

std::uint64_t ByteStream::ReceiveSomeBefore(void* buffer, std::uint64_t least, std::uint64_t most,
                                            std::uint64_t deadline, ReceiveEnd& end) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    end = ReceiveEnd::Complete;
    std::uint64_t received = TakeReadAhead(bytes, most);
    while (received < least) {
        const std::uint64_t got = ReceivePiece(bytes + received, most - received, deadline, end);
        if (got == 0) break;
        received += got;
    }
    Received(bytes, received);
    return received;
}

bool ByteStream::SkipBefore(std::uint64_t count, std::uint64_t deadline, ReceiveEnd& end) {
    unsigned char scratch[16384];
    end = ReceiveEnd::Complete;
    while (count > 0) {
        const std::uint64_t piece = count < sizeof scratch ? count : sizeof scratch;
        const std::uint64_t got = ReceiveSomeBefore(scratch, 1, piece, deadline, end);
        if (got == 0) return false;
        count -= got;
    }
    return true;
}

std::uint32_t ByteStream::ReadAhead(const unsigned char*& held) const {
    held = readAhead_ + readAheadStart_;
    return readAheadEnd_ - readAheadStart_;
}

void ByteStream::ConsumeReadAhead(std::uint32_t count) {
    Received(readAhead_ + readAheadStart_, count);
    readAheadStart_ += count;
}

std::uint64_t ByteStream::TakeReadAhead(unsigned char* into, std::uint64_t length) {
    const std::uint64_t held = readAheadEnd_ - readAheadStart_;
    const std::uint64_t taken = held < length ? held : length;
    if (taken == 0) return 0;
    std::memcpy(into, readAhead_ + readAheadStart_, static_cast<std::size_t>(taken));
    readAheadStart_ += static_cast<std::uint32_t>(taken);
    return taken;
}

void ByteStream::SetTee(Recording::FrameRecorder* recorder) {
    // A recorder that a broken link left inside a frame starts this stream at a frame's start.
    if (recorder != nullptr && recorder != tee_.load()) recorder->StreamStarts();
    tee_.store(recorder);
}

void ByteStream::Received(const void* bytes, std::uint64_t count) {
    if (count == 0) return;
    if (Recording::FrameRecorder* tee = tee_.load()) tee->Pass(Recording::Direction::Received, bytes, count);
}

std::uint64_t ByteStream::DeadlineAfter(std::uint32_t timeoutMs) {
    return timeoutMs == NoTimeLimit ? NoDeadline : Platform::MonotonicMilliseconds() + timeoutMs;
}

std::uint32_t ByteStream::WaitLeft(std::uint64_t deadline) {
    if (deadline == NoDeadline) return NoTimeLimit;
    const std::uint64_t now = Platform::MonotonicMilliseconds();
    if (now >= deadline) return 0;
    const std::uint64_t left = deadline - now;
    return left > 0x7fffffffu ? 0x7fffffffu : static_cast<std::uint32_t>(left);
}

}  // namespace Network
