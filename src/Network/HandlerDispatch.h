// The handler loop with the detail of how it ended, for a server that must
// say why it gave up a link. Connection::ReceiveWithHandlers is this loop
// without an idle limit, reduced to whether the deadline passed.
#pragma once

#include <cstdint>

#include "Network/Connection.h"

namespace Network {

/// Why RunHandlers came back.
enum class HandlerLoopEnd {
    DeadlinePassed,  ///< the deadline was found passed after a handled frame
    Closed,          ///< the peer closed the link between frames
    Failed,          ///< receiving failed between frames (reported, code 7)
    CutShort,        ///< the link closed or failed inside a frame
    Idle,            ///< nothing arrived within the idle limit between frames; the stream is in step
    Stalled,         ///< inside a frame, nothing more arrived within the idle limit
    UnknownType,     ///< a frame of a type without a handler; its payload stays unread
    EmptyFrame,      ///< a frame without payload, which no handler is given
    Oversize,        ///< a frame above MaxHandledPayload(); its payload stays unread (reported, code 8)
    NoMemory,        ///< no memory for the payload; it was skipped (reported, code 8)
};

/// How the loop ended, and the header of the frame it ended on (zero when
/// it ended between frames).
struct HandlerLoopStop {
    HandlerLoopEnd end = HandlerLoopEnd::Closed;
    std::uint64_t type = 0;
    std::uint32_t size = 0;
};

/// Between frames at most this much payload room is kept; a larger one,
/// made for one large frame, is given back after it.
constexpr std::uint32_t KeptReceiveStorage = LinkMemory::KeptPayloadRoom;

/// Reads frame after frame from `connection` and hands each payload to its
/// handler, as ReceiveWithHandlers does (`timeoutMs` -1: no deadline). With
/// `idleLimitMs` other than NoTimeLimit, a wait in which no byte arrives for
/// that long ends the loop (Idle between frames, Stalled inside one). Each
/// frame is one frame step; the link's payload room is given back on return.
/// A deserializer's ByteBufferException passes through.
HandlerLoopStop RunHandlers(Connection& connection, std::int32_t timeoutMs, std::uint32_t idleLimitMs = NoTimeLimit);

}  // namespace Network
