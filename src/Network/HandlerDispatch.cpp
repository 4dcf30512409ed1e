// The handler-dispatching receive loop.
#include "Network/HandlerDispatch.h"

#include "Hooks/Diagnostics.h"

namespace Network {
namespace {

// The deadline of ReceiveWithHandlers' `timeoutMs`.
std::uint64_t LoopDeadline(std::int32_t timeoutMs) {
    const std::uint64_t start = Platform::MonotonicMilliseconds();
    if (timeoutMs == -1) return NoDeadline;
    if (timeoutMs >= 0) return start + static_cast<std::uint64_t>(timeoutMs);
    // Any other negative limit is a deadline that has already passed.
    const std::uint64_t back = static_cast<std::uint64_t>(-static_cast<std::int64_t>(timeoutMs));
    // With the clock at 5000, a limit of -200 gives 4800; one that reaches back before 0 gives 0
    // instead of wrapping round to a far future deadline.
    return start > back ? start - back : 0;
}

// Each frame whole to its handler; a frame without one, above the payload
// limit or without payload ends the loop with its payload unread.
class HandledFrame final : public FrameTarget {
public:
    explicit HandledFrame(Connection& connection) : connection_(connection) {}

    Choice Choose(const MessageHeader& header) override {
        // Refilled for every header, so after FrameEnd::Left it describes the frame just refused.
        // Each path that returns Leave replaces the Closed set here.
        stop = {HandlerLoopEnd::Closed, header.type, header.size};
        handler_ = nullptr;
        const auto handler = connection_.handlers.find(header.type);
        if (handler == connection_.handlers.end()) {
            stop.end = HandlerLoopEnd::UnknownType;
            return Choice::Leave;
        }
        // A payload exactly at the limit passes. The test comes before Whole is chosen, so no
        // payload room is made for a frame above it.
        if (header.size > connection_.MaxHandledPayload()) {
            ReportError(&connection_, ReceiveBufferAllocationFailed,
                        "Can't accept message with type '%zu': %u bytes exceed the limit of %u",
                        static_cast<std::size_t>(header.type), header.size, connection_.MaxHandledPayload());
            stop.end = HandlerLoopEnd::Oversize;
            return Choice::Leave;
        }
        // An empty frame of an unregistered type does not get here: it has already ended as
        // UnknownType.
        if (header.size == 0) {
            stop = {HandlerLoopEnd::EmptyFrame, header.type, 0};
            return Choice::Leave;
        }
        // ReadFrame calls Take only after Whole, so handler_ has been set for that same frame by
        // then.
        handler_ = handler->second;
        return Choice::Whole;
    }

    void Take(const MessageHeader& header, const unsigned char* payload) override {
        handler_->InvokeFrom(connection_, payload, header.size);
    }

    /// Why the loop ends, for a frame left unread.
    HandlerLoopStop stop;

private:
    Connection& connection_;
    IFuncWrapper* handler_ = nullptr;
};

}  // namespace

HandlerLoopStop RunHandlers(Connection& connection, std::int32_t timeoutMs, std::uint32_t idleLimitMs) {
    const std::uint64_t deadline = LoopDeadline(timeoutMs);
    // Held outside the loop, so that frames can share one room; it is given back even when a
    // handler throws.
    const PayloadRoomHold hold(connection.Memory());
    HandledFrame target(connection);
    for (;;) {
        // The loop's own deadline is not passed on, so it never cuts a wait or a frame short.
        // Without an idle limit, a silent peer keeps the loop here beyond timeoutMs.
        const FrameStep step = connection.ReadFrame(target, FrameWaits{NoDeadline, idleLimitMs});
        const MessageHeader& header = step.header;
        switch (step.end) {
            case FrameEnd::Taken: break;
            case FrameEnd::Left: return target.stop;
            case FrameEnd::Closed: return {HandlerLoopEnd::Closed};
            case FrameEnd::Failed: return {HandlerLoopEnd::Failed};
            case FrameEnd::Idle: return {HandlerLoopEnd::Idle};
            case FrameEnd::CutShort: return {HandlerLoopEnd::CutShort, header.type, header.size};
            case FrameEnd::Stalled: return {HandlerLoopEnd::Stalled, header.type, header.size};
            case FrameEnd::NoMemory: return {HandlerLoopEnd::NoMemory, header.type, header.size};
        }
        // The comparison is strict: with timeoutMs 0, a frame handled within the starting
        // millisecond does not end the loop.
        if (Platform::MonotonicMilliseconds() > deadline) return {HandlerLoopEnd::DeadlinePassed};
    }
}

bool Connection::ReceiveWithHandlers(std::int32_t timeoutMs) {
    // A peer that closes the link between frames also yields false.
    return RunHandlers(*this, timeoutMs).end == HandlerLoopEnd::DeadlinePassed;
}

}  // namespace Network
