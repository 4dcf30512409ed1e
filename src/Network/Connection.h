// A TCP connection: the frames over its byte stream (ByteStream.h), its
// memory (LinkMemory.h), and three registries keyed by message type id:
// handlers, receive-side and send-side serializers. Every frame it reads goes
// through one frame step (ReadFrame, FrameStep.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string>

#include "Hooks/Memory.h"
#include "Network/ByteStream.h"
#include "Network/FrameStep.h"
#include "Network/LinkMemory.h"
#include "Platform/Platform.h"

class ByteBuffer;

namespace Recording {
class FrameRecorder;
}

namespace Network {

class Connection;

/// Base of every connection; carries nothing.
class IConnection {};

/// The type-erased handler of one message type.
struct IFuncWrapper {
    /// Handles one payload; the memory is the caller's and valid only during the call.
    virtual void Invoke(const void* data, std::uint32_t length) = 0;
    virtual ~IFuncWrapper() = default;
    /// Called by the receive loops with the connection the frame came from, so
    /// that a handler can answer on it. Forwards to Invoke unless overridden.
    virtual void InvokeFrom(Connection& connection, const void* data, std::uint32_t length) {
        (void)connection;
        Invoke(data, length);
    }
};

/// The type-erased serializer of one message structure, serving both directions.
struct ISerializerFuncWrapper {
    /// Fills the message at `message` from `length` received bytes at `data`.
    virtual void Deserialize(const void* data, std::uint64_t length, void* message) = 0;
    /// Fills the message at `message` from the read-mode `buffer`, which may
    /// be one whose bytes are still arriving.
    virtual void DeserializeFrom(ByteBuffer& buffer, void* message) = 0;
    /// Writes the message at `message` into the write-mode `buffer`.
    virtual void Serialize(void* message, ByteBuffer& buffer) = 0;
    virtual ~ISerializerFuncWrapper() = default;
};

/// What `State` waits for.
enum StateMode : std::uint32_t { StateReadable = 0, StateWritable = 1, StateExceptional = 2 };

/// Whether Connect reports an attempt that found nobody (No: a probe, which
/// expects that, reports neither a refusal nor a socket it could not open).
enum class ReportRefusal { Yes, No };

/// How long Connect waits for the connection to be established.
constexpr std::uint32_t ConnectWaitMs = 500;

/// How a typed receive ended.
enum class ReceiveResult {
    Received,        ///< the awaited frame arrived and filled the message
    LinkFailed,      ///< the link failed or closed before a whole frame arrived
    NoMemory,        ///< no memory for the payload; it was skipped
    Undecodable,     ///< the awaited frame arrived but could not fill the message
    DeadlinePassed,  ///< the deadline was found passed after another frame
};

class Connection : public IConnection {
public:
    /// Opens a connection to `host` (dotted address or name) on `port`.
    /// Returns an owning pointer (destroy with Delete), or null when no
    /// connection was established within `waitMs`. With ReportRefusal::No a
    /// failed attempt is not reported and allocates nothing (for probes that
    /// expect to find nobody).
    static Connection* Connect(const char* host, std::uint16_t port, ReportRefusal refusal = ReportRefusal::Yes,
                               std::uint32_t waitMs = ConnectWaitMs);

    /// Listens on every local IPv4 address of `port`, accepts exactly one
    /// connection and stops listening. Blocks until a peer connects; null on
    /// failure, without a report.
    static Connection* Accept(std::uint16_t port);

    /// Takes over an already connected socket.
    explicit Connection(Platform::SocketHandle socket);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Releases every registered wrapper, then closes the socket.
    virtual ~Connection();

    /// Waits at most `timeoutMs` for the socket to become readable (0),
    /// writable (1) or exceptional (2); false at once for any other mode.
    /// Readable at once while bytes read ahead are waiting to be received.
    virtual bool State(std::uint32_t mode, std::uint32_t timeoutMs);

    /// Sends `length` bytes; true when all of them were handed to the platform
    /// within the limit (NoTimeLimit: none).
    virtual bool Send(const void* data, std::uint64_t length, std::uint32_t timeoutMs);

    /// Receives up to `length` bytes; returns how many arrived. With
    /// NoTimeLimit it comes back short only on failure or when the peer closed.
    virtual std::uint64_t Receive(void* buffer, std::uint64_t length, std::uint32_t timeoutMs);

    /// As Send, until `deadline` on the monotonic clock (NoDeadline: none).
    bool SendBefore(const void* data, std::uint64_t length, std::uint64_t deadline);

    /// As Receive, until `deadline` on the monotonic clock (NoDeadline:
    /// none), saying in `end` why it came back.
    std::uint64_t ReceiveBefore(void* buffer, std::uint64_t length, std::uint64_t deadline, ReceiveEnd& end);

    /// Receives at least `least` and at most `most` bytes, straight into
    /// `buffer` (bytes read ahead first), never reading beyond `most`: for a
    /// reader that knows where its frame ends. Returns how many arrived;
    /// fewer than `least` only when the link ended or the deadline passed,
    /// as `end` says.
    std::uint64_t ReceiveSomeBefore(void* buffer, std::uint64_t least, std::uint64_t most, std::uint64_t deadline,
                                    ReceiveEnd& end);

    /// Reads and discards `count` bytes of the stream until `deadline`; true
    /// when all of them came.
    bool SkipBefore(std::uint64_t count, std::uint64_t deadline, ReceiveEnd& end);

    /// Every byte this connection sends or receives from now on is copied
    /// to `recorder` as it passes (null: to nobody). Not owned: whoever sets
    /// it clears it before freeing it.
    void SetRecorder(Recording::FrameRecorder* recorder) { stream_.SetTee(recorder); }
    Recording::FrameRecorder* Recorder() const { return stream_.Tee(); }

    /// What the link keeps in memory, with its budget and its Release().
    LinkMemory& Memory() { return memory_; }

    /// The largest payload ReceiveWithHandlers takes: a frame that announces
    /// more ends the loop (reported, code 8) before anything of its size is
    /// allocated. The default takes any frame.
    void SetMaxHandledPayload(std::uint32_t bytes) { maxHandledPayload_ = bytes; }
    std::uint32_t MaxHandledPayload() const { return maxHandledPayload_; }

    /// Reads one frame: its header, then what `target` chooses for its
    /// payload, each wait bounded by `waits`. The one way frames are read.
    /// A ByteBufferException (or anything else) from a decoder leaves once
    /// the rest of the frame is consumed; whatever Take throws passes out.
    FrameStep ReadFrame(FrameTarget& target, const FrameWaits& waits);

    /// True when bytes of the stream are already held here, read ahead of
    /// the frame they belong to: whoever waits for the socket to become
    /// readable must first serve these.
    bool HasReadAhead() const { return stream_.HasReadAhead(); }

    /// The deadline `timeoutMs` from now; NoDeadline for NoTimeLimit.
    static std::uint64_t DeadlineAfter(std::uint32_t timeoutMs) { return ByteStream::DeadlineAfter(timeoutMs); }

    /// The wait that is left until `deadline`, as a time limit.
    static std::uint32_t WaitLeft(std::uint64_t deadline) { return ByteStream::WaitLeft(deadline); }

    /// True when the socket becomes writable within 500 ms.
    bool IsConnected();

    /// The socket's local IPv4 address as dotted text; empty when unknown.
    std::string GetLocalAddress();

    /// Reads and discards `count` bytes of the stream.
    void Skip(std::uint32_t count);

    /// For a frame whose payload no memory could be had for: reports it
    /// (code 8) and skips the payload, so that the stream is at the next frame.
    void SkipUnacceptedPayload(std::uint64_t type, std::uint32_t size);

    /// Ends both directions of the stream, so that a thread waiting in
    /// Receive on this connection sees the peer closed.
    void Shutdown();

    /// Shuts the stream and marks the connection as carrying no request
    /// again: after a request timed out, a late answer would be taken for
    /// the next request's.
    void Abandon();
    bool Abandoned() const { return abandoned_.load(); }

    /// Sends `message` as one frame of `type`: serialized when a serializer is
    /// registered for `type`, as its raw bytes otherwise. True when the whole
    /// frame was handed to the platform. Throws std::bad_alloc, with nothing
    /// sent, when the memory functions refuse the storage that a serialized
    /// payload needs (after their code-3 report).
    /// With `deadline` (monotonic milliseconds) the send gives up then.
    template <class Msg>
    bool SendMessage(std::uint64_t type, Msg& message, std::uint64_t deadline = NoDeadline);

    /// Waits for the next frame of `type` and fills `message` from it; frames
    /// of other types are handed to their handler or reported and dropped.
    /// False when the link failed, the frame was cut short or refused, or the
    /// deadline was found passed after another frame.
    template <class Msg>
    bool ReceiveMessage(std::uint64_t type, Msg& message, std::uint32_t timeoutMs);

    /// As ReceiveMessage, saying how the receive ended. A deserializer's
    /// ByteBufferException passes through.
    template <class Msg>
    ReceiveResult AwaitMessage(std::uint64_t type, Msg& message, std::uint32_t timeoutMs);

    /// As AwaitMessage, but every wait ends at `deadline` (monotonic
    /// milliseconds; NoDeadline: none): DeadlinePassed then, also in the
    /// middle of a frame, which leaves the stream out of step.
    template <class Msg>
    ReceiveResult AwaitMessageBefore(std::uint64_t type, Msg& message, std::uint64_t deadline);

    /// Registers `func` for messages of `type` that this connection sends,
    /// replacing (and freeing) an earlier one. False when no memory was to be
    /// had; the type then has no serializer.
    template <class Msg>
    bool RegisterSerializer(std::uint64_t type, void (*func)(ByteBuffer&, Msg&));

    /// As RegisterSerializer, for messages of `type` that this connection receives.
    template <class Msg>
    bool RegisterDeserializer(std::uint64_t type, void (*func)(ByteBuffer&, Msg&));

    /// Registers a handler for frames of `type`: the payload is decoded into a
    /// fresh Msg (by the registered deserializer, else raw) and handed to
    /// `handler` with the connection it came from and `context`. Replaces (and
    /// frees) an earlier handler; false when no memory was to be had.
    template <class Msg>
    bool RegisterHandler(std::uint64_t type, void (*handler)(Connection* from, Msg& message, void* context),
                         void* context);

    /// Reads frame after frame and hands each payload to its handler.
    /// `timeoutMs` -1 means no deadline. True when the deadline was found
    /// passed after a handled frame; false when the loop ended on a failure or
    /// on a frame without a handler.
    bool ReceiveWithHandlers(std::int32_t timeoutMs);

    template <class Fn, class Msg>
    struct SerializerFuncWrapper;

    template <class Msg>
    struct MessageHandlerWrapper;

    template <class Msg>
    struct AwaitedFrame;

    Platform::SocketHandle socketHandle;
    std::map<std::uint64_t, IFuncWrapper*> handlers;
    std::map<std::uint64_t, ISerializerFuncWrapper*> deserializers;
    std::map<std::uint64_t, ISerializerFuncWrapper*> serializers;

private:
    /// Decodes a payload into `message` with the deserializer registered for
    /// `type`, or copies it raw. False when it cannot be decoded.
    template <class Msg>
    bool DecodePayload(std::uint64_t type, const void* data, std::uint32_t length, Msg& message);

    /// Sends the header, then the payload; true when both went out (a failure
    /// is reported by Send).
    bool SendFrame(const MessageHeader& header, const void* payload, std::uint64_t size, std::uint64_t deadline);

    /// The typed receive: frames of other types are dispatched until one of
    /// `type` arrives. `afterOtherFrame` is checked after each of those;
    /// `deadline` bounds every wait.
    template <class Msg>
    ReceiveResult AwaitFrame(std::uint64_t type, Msg& message, std::uint64_t afterOtherFrame, std::uint64_t deadline);

    /// ReadFrame's payload decoded while it arrives (`size` bytes, of
    /// `type`) through the decode window; in place when the read-ahead holds
    /// it whole. Taken, CutShort or Stalled (the message partly filled), or
    /// NoMemory with the frame skipped when there is no window.
    FrameEnd DecodeArriving(ISerializerFuncWrapper& wrapper, std::uint64_t type, std::uint32_t size, void* message,
                            const FrameWaits& waits);

    /// Receives `length` bytes within `waits`: with an idle limit each wait
    /// is renewed while bytes keep coming.
    std::uint64_t ReceiveWithin(void* buffer, std::uint64_t length, const FrameWaits& waits, ReceiveEnd& end);

    /// The deserializer of `type`, or null.
    ISerializerFuncWrapper* DeserializerOf(std::uint64_t type);

    /// Hands a frame of a type nobody awaits to its handler, or reports it.
    void DispatchUnexpected(std::uint64_t type, const void* data, std::uint32_t length);

    template <class Registry, class Wrapper>
    static bool Register(Registry& registry, std::uint64_t type, Wrapper* wrapper);

    LinkMemory memory_;
    ByteStream stream_{socketHandle, memory_, this};
    std::uint32_t maxHandledPayload_ = 0xFFFFFFFFu;
    /// Set by Abandon; atomic, since copies of a client on other threads read it.
    std::atomic<bool> abandoned_{false};
};

/// Replaces the entry of `type` by `wrapper`; the old wrapper is freed first.
/// A null wrapper (no memory) leaves the type without an entry.
template <class Registry, class Wrapper>
bool Connection::Register(Registry& registry, std::uint64_t type, Wrapper* wrapper) {
    auto existing = registry.find(type);
    if (existing != registry.end()) {
        Delete(existing->second);
        registry.erase(existing);
    }
    if (wrapper == nullptr) return false;
    // The network library never throws: a registry entry no memory could be
    // had for is a failed registration, and the wrapper is freed.
    try {
        registry.emplace(type, wrapper);
    } catch (const std::bad_alloc&) {
        Delete(wrapper);
        return false;
    }
    return true;
}

}  // namespace Network

#include "Network/TypedMessaging.h"
