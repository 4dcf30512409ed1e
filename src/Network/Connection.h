// A TCP connection with polling time limits and three registries keyed by
// message type id: handlers, receive-side and send-side serializers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string>

#include "ByteBuffer/ByteStorage.h"
#include "ByteBuffer/SpareByteBlocks.h"
#include "Network/Memory.h"
#include "Platform/Platform.h"

class ByteBuffer;

namespace Recording {
class FrameRecorder;
}

namespace Network {

class Connection;
struct MessageHeader;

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

/// Time limit that means "no limit" for Send, Receive and ReceiveMessage.
constexpr std::uint32_t NoTimeLimit = 0xFFFFFFFFu;

/// A deadline on the monotonic clock that never comes.
constexpr std::uint64_t NoDeadline = ~std::uint64_t{0};

/// Whether Connect reports an attempt that found nobody (No: a probe, which
/// expects that, reports neither a refusal nor a socket it could not open).
enum class ReportRefusal { Yes, No };

/// How long Connect waits for the connection to be established.
constexpr std::uint32_t ConnectWaitMs = 500;

/// Why a receive came back.
enum class ReceiveEnd { Complete, Closed, Failed, TimedOut };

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

    /// Every whole frame this connection sends or receives is appended here
    /// when set (not owned: whoever sets it clears it before freeing it).
    Recording::FrameRecorder* recorder = nullptr;

    /// Set by Abandon; atomic, since copies of a client on other threads read it.
    std::atomic<bool> abandoned{false};

    /// Appends a whole frame to the recorder, if one is set: every reader and
    /// writer of frames calls these once a frame is whole.
    void RecordSent(const MessageHeader& header, const void* payload, std::uint64_t size);
    void RecordReceived(const MessageHeader& header, const void* payload);

    /// Gives back the storage kept for large received payloads (see
    /// ReceivedPayload) and the spare byte blocks; the next large payload
    /// allocates afresh.
    void ReleaseKeptReceiveStorage();

    /// The storage of byte blocks that the answer last decoded on this link
    /// replaced, offered to the next answer decoded while it arrives. Whoever
    /// replaces a decoded record with a new one may keep the old record's
    /// blocks here; it holds at most SpareByteBlocks::Slots of them, and is
    /// freed with ReleaseKeptReceiveStorage and with the connection.
    SpareByteBlocks spareBlocks;

    /// True when bytes of the stream are already held here, read ahead of
    /// the frame they belong to: whoever waits for the socket to become
    /// readable must first serve these.
    bool HasReadAhead() const;

    /// The deadline `timeoutMs` from now; NoDeadline for NoTimeLimit.
    static std::uint64_t DeadlineAfter(std::uint32_t timeoutMs);

    /// The wait that is left until `deadline`, as a time limit.
    static std::uint32_t WaitLeft(std::uint64_t deadline);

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
    bool Abandoned() const { return abandoned.load(); }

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

    Platform::SocketHandle socketHandle;
    /// The largest payload ReceiveWithHandlers takes: a frame that announces
    /// more ends the loop (reported, code 8) before anything of its size is
    /// allocated. The default takes any frame.
    std::uint32_t maxHandledPayload = 0xFFFFFFFFu;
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

    /// Decodes the awaited frame's payload (of `type`, `size` bytes) with `wrapper`
    /// into `message` while it arrives, through the decode window; whole and
    /// in place when the read-ahead already holds it. A ByteBufferException or
    /// any other exception of the decoder leaves once the rest of the frame
    /// is consumed, so that the stream stays in step; LinkFailed or
    /// DeadlinePassed when the frame did not arrive whole, with `message`
    /// partly filled. NoMemory, with the frame skipped, when there is no
    /// window and no memory for the payload.
    ReceiveResult DecodeArriving(ISerializerFuncWrapper& wrapper, std::uint64_t type, std::uint32_t size, void* message,
                                 std::uint64_t deadline);

    /// Frames of `type` are decoded while they arrive when a deserializer
    /// serves them and no recorder needs the payload whole.
    ISerializerFuncWrapper* ArrivingDeserializer(std::uint64_t type);

    /// Hands a frame of a type nobody awaits to its handler, or reports it.
    void DispatchUnexpected(std::uint64_t type, const void* data, std::uint32_t length);

    template <class Registry, class Wrapper>
    static bool Register(Registry& registry, std::uint64_t type, Wrapper* wrapper);

    /// One receive of at most `length` bytes into `into`, waiting until
    /// `deadline` for the first: how many came, or 0 with `end` saying why
    /// none will (the link failed or closed, or the deadline passed).
    std::uint64_t ReceivePiece(unsigned char* into, std::uint64_t length, std::uint64_t deadline, ReceiveEnd& end);

    /// Copies up to `length` read-ahead bytes to `into`; returns how many.
    std::uint64_t TakeReadAhead(unsigned char* into, std::uint64_t length);

    /// Bytes read from the socket beyond what the last receive asked for:
    /// one read then brings a small frame whole, and the header of the next
    /// one with it. Part of the connection, so that it costs no allocation.
    static constexpr std::uint32_t ReadAheadSize = 8 * 1024;
    unsigned char readAhead[ReadAheadSize];
    std::uint32_t readAheadStart = 0;
    std::uint32_t readAheadEnd = 0;

    /// Large received payloads are read into this storage, kept from one
    /// to the next: a second megabyte answer then lands in memory already
    /// touched instead of a fresh mapping. It holds at most one payload's
    /// worth: a large payload under a quarter of it, or ReleaseKeptReceiveStorage,
    /// gives it back.
    unsigned char* keptReceive = nullptr;
    std::uint64_t keptReceiveSize = 0;
    friend class ReceivedPayload;

    /// Where the small values of an answer decoded while it arrives are read
    /// through: taken on the first such answer, kept with the connection.
    /// Large enough that one read brings thousands of records.
    static constexpr std::size_t DecodeWindowSize = std::size_t{256} << 10;
    unsigned char* decodeWindow = nullptr;

    /// Serialized payloads are written into this storage, kept from one send
    /// to the next: a megabyte answer then costs one copy into memory already
    /// touched, not a series of reallocations into fresh pages. It is the
    /// connection's own memory, so the memory functions serve it.
    ByteStorage sendStorage{StorageAllocator<unsigned char>(&Allocate, &Release)};
    /// More than this is given back after a send rather than kept.
    static constexpr std::size_t KeptSendStorage = std::size_t{32} << 20;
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
