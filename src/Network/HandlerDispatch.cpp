// The handler-dispatching receive loop.
#include "Network/HandlerDispatch.h"

#include "Network/Diagnostics.h"
#include "Network/Memory.h"

namespace Network {
namespace {

// Small frames share one buffer of at least this size.
constexpr std::uint32_t SmallestReceiveStorage = 4096;

// The payload storage of one loop: it grows to the largest frame yet and
// shrinks back after a frame that needed more than is kept, so an idle link
// holds a few kilobytes, never the largest frame it was ever sent.
class ReceiveStorage {
public:
    ReceiveStorage() = default;
    ~ReceiveStorage() { Release(data_); }
    ReceiveStorage(const ReceiveStorage&) = delete;
    ReceiveStorage& operator=(const ReceiveStorage&) = delete;

    /// Room for `size` bytes; null (after the code-3 report) when no memory was to be had.
    unsigned char* Fit(std::uint32_t size) {
        if (size <= capacity_) return data_;
        Release(data_);
        capacity_ = size < SmallestReceiveStorage ? SmallestReceiveStorage : size;
        data_ = static_cast<unsigned char*>(Allocate(capacity_));
        if (data_ == nullptr) capacity_ = 0;
        return data_;
    }

    /// Gives back a buffer larger than what is kept between frames.
    void Trim() {
        if (capacity_ <= KeptReceiveStorage) return;
        Release(data_);
        data_ = nullptr;
        capacity_ = 0;
    }

private:
    unsigned char* data_ = nullptr;
    std::uint32_t capacity_ = 0;
};

// Receives `length` bytes. Without an idle limit that is one receive; with
// one, each wait is renewed while bytes keep coming, so only a silence of
// the limit (within twice it) ends it, with TimedOut.
ReceiveEnd ReceiveAll(Connection& connection, void* buffer, std::uint64_t length, std::uint32_t idleLimitMs,
                      std::uint64_t& received) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    received = 0;
    for (;;) {
        ReceiveEnd end;
        const std::uint64_t got =
            connection.ReceiveBefore(bytes + received, length - received, Connection::DeadlineAfter(idleLimitMs), end);
        received += got;
        if (end != ReceiveEnd::TimedOut || got == 0) return end;
    }
}

// The deadline of ReceiveWithHandlers' `timeoutMs`.
std::uint64_t LoopDeadline(std::int32_t timeoutMs) {
    const std::uint64_t start = Platform::MonotonicMilliseconds();
    if (timeoutMs == -1) return NoDeadline;
    if (timeoutMs >= 0) return start + static_cast<std::uint64_t>(timeoutMs);
    // Any other negative limit is a deadline that has already passed.
    const std::uint64_t back = static_cast<std::uint64_t>(-static_cast<std::int64_t>(timeoutMs));
    return start > back ? start - back : 0;
}

}  // namespace

HandlerLoopStop RunHandlers(Connection& connection, std::int32_t timeoutMs, std::uint32_t idleLimitMs) {
    const std::uint64_t deadline = LoopDeadline(timeoutMs);
    ReceiveStorage storage;
    for (;;) {
        MessageHeader header;
        std::uint64_t received = 0;
        ReceiveEnd end = ReceiveAll(connection, &header, sizeof header, idleLimitMs, received);
        if (received == 0 && end != ReceiveEnd::Complete) {
            if (end == ReceiveEnd::TimedOut) return {HandlerLoopEnd::Idle};
            return {end == ReceiveEnd::Closed ? HandlerLoopEnd::Closed : HandlerLoopEnd::Failed};
        }
        if (received != sizeof header)
            return {end == ReceiveEnd::TimedOut ? HandlerLoopEnd::Stalled : HandlerLoopEnd::CutShort};
        const HandlerLoopStop onFrame{HandlerLoopEnd::Closed, header.type, header.size};
        const auto handler = connection.handlers.find(header.type);
        if (handler == connection.handlers.end()) return {HandlerLoopEnd::UnknownType, header.type, header.size};
        if (header.size > connection.maxHandledPayload) {
            ReportError(&connection, ReceiveBufferAllocationFailed,
                        "Can't accept message with type '%zu': %u bytes exceed the limit of %u",
                        static_cast<std::size_t>(header.type), header.size, connection.maxHandledPayload);
            return {HandlerLoopEnd::Oversize, header.type, header.size};
        }
        if (header.size == 0) return {HandlerLoopEnd::EmptyFrame, header.type, 0};
        unsigned char* payload = storage.Fit(header.size);
        if (payload == nullptr) {
            connection.SkipUnacceptedPayload(header.type, header.size);
            return {HandlerLoopEnd::NoMemory, header.type, header.size};
        }
        end = ReceiveAll(connection, payload, header.size, idleLimitMs, received);
        if (received != header.size) {
            HandlerLoopStop stop = onFrame;
            stop.end = end == ReceiveEnd::TimedOut ? HandlerLoopEnd::Stalled : HandlerLoopEnd::CutShort;
            return stop;
        }
        connection.RecordReceived(header, payload);
        handler->second->InvokeFrom(connection, payload, header.size);
        storage.Trim();
        if (Platform::MonotonicMilliseconds() > deadline) return {HandlerLoopEnd::DeadlinePassed};
    }
}

bool Connection::ReceiveWithHandlers(std::int32_t timeoutMs) {
    return RunHandlers(*this, timeoutMs).end == HandlerLoopEnd::DeadlinePassed;
}

}  // namespace Network
