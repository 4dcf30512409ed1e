// The one frame step, and the decode of a payload while it arrives.
#include "ByteBuffer/ByteBuffer.h"
#include "Hooks/Diagnostics.h"
#include "Network/Connection.h"

namespace Network {
namespace {

// The bytes of one frame's payload, for a buffer that decodes them while
// they arrive, through the link's decode window: never more than the buffer
// asks for, so that nothing of the next frame is taken.
class FrameSource final : public ByteSource {
public:
    FrameSource(Connection& connection, std::uint64_t deadline) : connection_(connection), deadline_(deadline) {}

protected:
    std::size_t ReadSome(unsigned char* into, std::size_t least, std::size_t most) override {
        return static_cast<std::size_t>(connection_.ReceiveSomeBefore(into, least, most, deadline_, end));
    }

public:
    /// Complete until a read came back short.
    ReceiveEnd end = ReceiveEnd::Complete;

private:
    Connection& connection_;
    std::uint64_t deadline_;
};

// How a receive inside a frame that came back short ends the step.
FrameEnd InsideFrame(ReceiveEnd end) { return end == ReceiveEnd::TimedOut ? FrameEnd::Stalled : FrameEnd::CutShort; }

}  // namespace

FrameStep Connection::ReadFrame(FrameTarget& target, const FrameWaits& waits) {
    FrameStep step;
    MessageHeader header;
    ReceiveEnd end = ReceiveEnd::Complete;
    // A header or payload cut short is a failed receive, never a frame
    // completed with stale bytes.
    const std::uint64_t received = ReceiveWithin(&header, sizeof header, waits, end);
    if (received != sizeof header) {
        if (received != 0) {
            step.end = InsideFrame(end);
        } else if (end == ReceiveEnd::TimedOut) {
            step.end = FrameEnd::Idle;
        } else {
            step.end = end == ReceiveEnd::Closed ? FrameEnd::Closed : FrameEnd::Failed;
        }
        return step;
    }
    step.header = header;
    switch (target.Choose(header)) {
        case FrameTarget::Choice::Leave: step.end = FrameEnd::Left; return step;
        case FrameTarget::Choice::Decode:
            step.end = DecodeArriving(*target.Decoder(), header.type, header.size, target.Message(), waits);
            return step;
        case FrameTarget::Choice::Whole: break;
    }
    static const unsigned char nothing = 0;
    const unsigned char* payload = &nothing;
    if (header.size != 0) {
        unsigned char* room = memory_.PayloadRoom(header.size);
        if (room == nullptr) {
            SkipUnacceptedPayload(header.type, header.size);
            step.end = FrameEnd::NoMemory;
            return step;
        }
        if (ReceiveWithin(room, header.size, waits, end) != header.size) {
            step.end = InsideFrame(end);
            return step;
        }
        payload = room;
    }
    target.Take(header, payload);
    // An idle link keeps no room made for one large frame.
    memory_.TrimPayloadRoom();
    step.end = FrameEnd::Taken;
    return step;
}

std::uint64_t Connection::ReceiveWithin(void* buffer, std::uint64_t length, const FrameWaits& waits, ReceiveEnd& end) {
    if (waits.idleLimitMs == NoTimeLimit) return stream_.ReceiveBefore(buffer, length, waits.deadline, end);
    // Each wait is renewed while bytes keep coming, so only a silence of the
    // limit (within twice it) ends the receive, with TimedOut.
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint64_t received = 0;
    for (;;) {
        std::uint64_t wait = DeadlineAfter(waits.idleLimitMs);
        if (wait > waits.deadline) wait = waits.deadline;
        const std::uint64_t got = stream_.ReceiveBefore(bytes + received, length - received, wait, end);
        received += got;
        if (end != ReceiveEnd::TimedOut || got == 0) return received;
        if (Platform::MonotonicMilliseconds() >= waits.deadline) return received;
    }
}

FrameEnd Connection::DecodeArriving(ISerializerFuncWrapper& wrapper, std::uint64_t type, std::uint32_t size,
                                    void* message, const FrameWaits& waits) {
    // A frame that the read-ahead holds whole is decoded where it is. It is
    // consumed first: whatever the decoder makes of it, the stream is at the
    // next frame.
    const unsigned char* held = nullptr;
    if (stream_.ReadAhead(held) >= size) {
        stream_.ConsumeReadAhead(size);
        ByteBuffer buffer(ByteBuffer::InPlace{}, held, size);
        wrapper.DeserializeFrom(buffer, message);
        return FrameEnd::Taken;
    }
    unsigned char* window = memory_.DecodeWindow();
    if (window == nullptr) {
        SkipUnacceptedPayload(type, size);
        return FrameEnd::NoMemory;
    }
    FrameSource source(*this, waits.deadline);
    source.Stream(size, window, LinkMemory::DecodeWindowSize);
    source.UseSpareBlocks(&memory_.SpareBlocks());
    ByteBuffer buffer(source);
    ReceiveEnd end = ReceiveEnd::Complete;
    try {
        wrapper.DeserializeFrom(buffer, message);
    } catch (...) {
        // A frame that stopped arriving is a failed receive, not a short
        // answer; a short or malformed one is consumed to its end first.
        if (source.end != ReceiveEnd::Complete) return InsideFrame(source.end);
        if (!stream_.SkipBefore(buffer.Unarrived(), waits.deadline, end)) return InsideFrame(end);
        throw;
    }
    // Bytes beyond what the message holds are dropped, as from a whole payload.
    if (!stream_.SkipBefore(buffer.Unarrived(), waits.deadline, end)) return InsideFrame(end);
    return FrameEnd::Taken;
}

ISerializerFuncWrapper* Connection::DeserializerOf(std::uint64_t type) {
    const auto wrapper = deserializers.find(type);
    return wrapper == deserializers.end() ? nullptr : wrapper->second;
}

void Connection::DispatchUnexpected(std::uint64_t type, const void* data, std::uint32_t length) {
    const auto handler = handlers.find(type);
    if (handler != handlers.end()) {
        handler->second->InvokeFrom(*this, data, length);
        return;
    }
    ReportError(this, ReceiveFailed,
                "We encounter unknown and unexpected message with type %u. Message will be skipped",
                static_cast<unsigned>(type));
}

}  // namespace Network
