// One frame step: the single way every reader of frames (the client's
// awaited answers, the handler loop, the pool's workers) takes a frame off
// the stream: its header, then its payload, received whole into the link's
// payload room or decoded while it arrives, as the reader's target chooses.
// Recording needs nothing here: the byte stream's tee copies the bytes.
#pragma once

#include <cstdint>

#include "Network/ByteStream.h"
#include "Network/MessageHeader.h"

class ByteBuffer;

namespace Network {

struct ISerializerFuncWrapper;

/// How one frame step ended.
enum class FrameEnd {
    Taken,     ///< the payload went to the target, whole or decoded while it arrived
    Left,      ///< the target left the payload unread; the header is consumed
    Closed,    ///< the peer closed the link before a header began
    Failed,    ///< receiving failed before a header began (reported, code 7)
    Idle,      ///< the wait ended before a header began; the stream is in step
    CutShort,  ///< the link closed or failed inside the frame
    Stalled,   ///< the wait ended inside the frame
    NoMemory,  ///< no memory for the payload; it was skipped (reported, code 8)
};

/// How a frame step ended and the frame's header (zero when no whole header came).
struct FrameStep {
    FrameEnd end = FrameEnd::Closed;
    MessageHeader header;
};

/// What a reader does with the frame whose header a step has read.
class FrameTarget {
public:
    enum class Choice { Whole, Decode, Leave };
    /// Whole: the payload is received into the link's payload room and given
    /// to Take; Decode: it is decoded while it arrives by Decoder() into
    /// Message(); Leave: it stays unread.
    virtual Choice Choose(const MessageHeader& header) = 0;
    /// The payload of a frame chosen Whole; valid during the call only.
    virtual void Take(const MessageHeader& header, const unsigned char* payload) = 0;
    /// For Choice::Decode: the deserializer and the message it fills.
    virtual ISerializerFuncWrapper* Decoder() { return nullptr; }
    virtual void* Message() { return nullptr; }

protected:
    ~FrameTarget() = default;
};

/// The waits of a frame step: none ends later than `deadline`; with
/// `idleLimitMs`, a wait also ends after that long without a byte.
struct FrameWaits {
    std::uint64_t deadline = NoDeadline;
    std::uint32_t idleLimitMs = NoTimeLimit;
};

}  // namespace Network
