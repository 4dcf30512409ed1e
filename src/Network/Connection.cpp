#include "Network/Connection.h"

#include <cstdio>
#include <cstring>

#include "Network/Diagnostics.h"
#include "Network/Memory.h"
#include "Network/MessageHeader.h"
#include "Network/PayloadBuffer.h"
#include "Network/SocketGuard.h"
#include "Recording/FrameRecorder.h"

namespace Network {
namespace {

constexpr std::uint32_t TimeForWait = 2000;  // send time-out option, ms
constexpr bool NoDelay = true;
constexpr bool NonBlockingMode = true;

// One call moves fewer than 2^31 bytes: the platform takes a signed 32-bit count.
std::int32_t ChunkOf(std::uint64_t outstanding) {
    return static_cast<std::int32_t>(outstanding > 0x7fffffffu ? 0x7fffffffu : outstanding);
}

// How a receive that came back short ends a typed receive.
ReceiveResult ShortBecause(ReceiveEnd end) {
    return end == ReceiveEnd::TimedOut ? ReceiveResult::DeadlinePassed : ReceiveResult::LinkFailed;
}

// The bytes of one frame's payload, for a buffer that decodes them while
// they arrive: never more than the buffer asks for, so that nothing of the
// next frame is taken.
class FrameSource final : public ByteSource {
public:
    FrameSource(Connection& connection, std::uint64_t deadline) : connection_(connection), deadline_(deadline) {}

    std::size_t ReadSome(unsigned char* into, std::size_t least, std::size_t most) override {
        return static_cast<std::size_t>(connection_.ReceiveSomeBefore(into, least, most, deadline_, end));
    }

    /// Complete until a read came back short.
    ReceiveEnd end = ReceiveEnd::Complete;

private:
    Connection& connection_;
    std::uint64_t deadline_;
};

// True when a connection attempt on `socket` was established within
// `waitMs`. Writable alone is not enough: a refused attempt shows as
// writable too, and only the socket's pending error tells the two apart.
bool Established(Platform::SocketHandle socket, std::uint32_t waitMs) {
    return Platform::WaitForSocket(socket, Platform::Readiness::Writable, waitMs) == Platform::WaitOutcome::Ready &&
           Platform::PendingError(socket) == 0;
}

}  // namespace

Connection* Connection::Connect(const char* host, std::uint16_t port, ReportRefusal refusal, std::uint32_t waitMs) {
    InitializeSockets();
    const bool report = refusal == ReportRefusal::Yes;
    char strPort[16] = {};
    std::snprintf(strPort, sizeof strPort, "%u", static_cast<unsigned>(port));
    Platform::Ipv4Endpoint endpoint;
    if (host == nullptr || Platform::ResolveIPv4(host, strPort, endpoint) != 0) {
        ReportError(nullptr, HostResolutionFailed, "Connect: getaddrinfo failed");
        return nullptr;
    }
    endpoint.port = port;
    const Platform::SocketHandle socket = Platform::OpenTcpSocket();
    if (socket == Platform::InvalidSocket) {
        if (report) ReportError(nullptr, SocketCreationFailed, "Connect: socket func has been failed");
        return nullptr;
    }
    Platform::SetSendTimeout(socket, TimeForWait);
    Platform::SetNoDelay(socket, NoDelay);
    Platform::SetNonBlocking(socket, NonBlockingMode);
    if (Platform::StartConnect(socket, endpoint) == Platform::ConnectOutcome::Failed) {
        if (report) ReportError(nullptr, ConnectFailed, "Connect: Can't connect - connection refused");
        Platform::CloseSocket(socket);
        return nullptr;
    }
    // A probe waits on the bare socket, so that finding nobody costs no
    // memory (and no report of memory refused).
    if (!report && !Established(socket, waitMs)) {
        Platform::CloseSocket(socket);
        return nullptr;
    }
    Connection* connection = New<Connection>(socket);
    if (connection == nullptr) {
        Platform::CloseSocket(socket);
        return nullptr;
    }
    if (!report) return connection;
    if (connection->State(StateWritable, waitMs) && Platform::PendingError(socket) == 0) return connection;
    Delete(connection);
    return nullptr;
}

Connection* Connection::Accept(std::uint16_t port) {
    InitializeSockets();
    Platform::Ipv4Endpoint socketDesc;  // 0.0.0.0: every local address
    socketDesc.port = port;
    Closer listening(Platform::OpenTcpSocket());
    if (listening.Get() == Platform::InvalidSocket) return nullptr;
    if (!Platform::Bind(listening.Get(), socketDesc)) return nullptr;
    if (!Platform::Listen(listening.Get(), ListenBacklog)) return nullptr;
    Closer accepted(Platform::AcceptConnection(listening.Get()));
    if (accepted.Get() == Platform::InvalidSocket) return nullptr;
    Connection* connection = New<Connection>(accepted.Get());
    if (connection != nullptr) accepted.Release();
    return connection;
}

Connection::Connection(Platform::SocketHandle socket) : socketHandle(socket) {}

ReceivedPayload::ReceivedPayload(Connection& connection, std::uint64_t size) {
    if (size < LargePayloadBytes) {
        own_ = static_cast<unsigned char*>(Allocate(size));
        data_ = own_;
        return;
    }
    // Kept storage serves a payload that fits and needs at least a quarter
    // of it; otherwise it is replaced by storage of this payload's size.
    if (size > connection.keptReceiveSize || size < connection.keptReceiveSize / 4) {
        connection.ReleaseKeptReceiveStorage();
        connection.keptReceive = static_cast<unsigned char*>(Allocate(size));
        if (connection.keptReceive != nullptr) connection.keptReceiveSize = size;
    }
    data_ = connection.keptReceive;
    connection_ = &connection;
}

ReceivedPayload::~ReceivedPayload() {
    Release(own_);
    if (connection_ != nullptr && !kept_) connection_->ReleaseKeptReceiveStorage();
}

void Connection::ReleaseKeptReceiveStorage() {
    Release(keptReceive);
    keptReceive = nullptr;
    keptReceiveSize = 0;
    spareBlocks.Clear();
}

Connection::~Connection() {
    ReleaseKeptReceiveStorage();
    Release(decodeWindow);
    for (auto& entry : handlers) Delete(entry.second);
    handlers.clear();
    for (auto* registry : {&deserializers, &serializers}) {
        for (auto& entry : *registry) Delete(entry.second);
        registry->clear();
    }
    Platform::CloseSocket(socketHandle);
}

bool Connection::State(std::uint32_t mode, std::uint32_t timeoutMs) {
    // Bytes read ahead are the stream's next bytes: the connection is
    // readable although its socket may hold nothing more.
    if (mode == StateReadable && HasReadAhead()) return true;
    Platform::Readiness readiness;
    switch (mode) {
        case StateReadable: readiness = Platform::Readiness::Readable; break;
        case StateWritable: readiness = Platform::Readiness::Writable; break;
        case StateExceptional: readiness = Platform::Readiness::Exceptional; break;
        default: return false;
    }
    const Platform::WaitOutcome outcome = Platform::WaitForSocket(socketHandle, readiness, timeoutMs);
    if (outcome == Platform::WaitOutcome::Failed) {
        ReportError(this, SocketWaitFailed, "Connection::State select return SOCKET_ERROR");
        return false;
    }
    return outcome == Platform::WaitOutcome::Ready;
}

bool Connection::Send(const void* data, std::uint64_t length, std::uint32_t timeoutMs) {
    return SendBefore(data, length, DeadlineAfter(timeoutMs));
}

bool Connection::SendBefore(const void* data, std::uint64_t length, std::uint64_t deadline) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint64_t sent = 0;
    while (sent < length) {
        const std::int64_t result = Platform::SendSome(socketHandle, bytes + sent, ChunkOf(length - sent));
        if (result == Platform::IoFailed) {
            ReportError(this, SendFailed, "Connection::Send send return error");
            return false;
        }
        if (result > 0) sent += static_cast<std::uint64_t>(result);
        if (sent == length) break;
        // The socket buffer is full: sleep until there is room, or until the
        // limit is up. Without a limit that is one wait, never a polling loop.
        if (Platform::MonotonicMilliseconds() >= deadline) break;
        Platform::WaitForSocket(socketHandle, Platform::Readiness::Writable, WaitLeft(deadline));
    }
    return sent == length;
}

std::uint64_t Connection::Receive(void* buffer, std::uint64_t length, std::uint32_t timeoutMs) {
    ReceiveEnd end;
    return ReceiveBefore(buffer, length, DeadlineAfter(timeoutMs), end);
}

std::uint64_t Connection::ReceivePiece(unsigned char* into, std::uint64_t length, std::uint64_t deadline,
                                       ReceiveEnd& end) {
    for (;;) {
        // The platform waits for the first byte itself, until the deadline:
        // a receive that has to wait then costs as few calls as it can.
        const std::int64_t result = Platform::ReceiveWithin(socketHandle, into, ChunkOf(length), WaitLeft(deadline));
        if (result == Platform::IoFailed) {
            ReportError(this, ReceiveFailed, "Connection::Receive recv return error");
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

std::uint64_t Connection::ReceiveBefore(void* buffer, std::uint64_t length, std::uint64_t deadline, ReceiveEnd& end) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    end = ReceiveEnd::Complete;
    // What an earlier read brought along comes first.
    std::uint64_t received = TakeReadAhead(bytes, length);
    while (received < length) {
        const std::uint64_t outstanding = length - received;
        // A short read goes through the read-ahead buffer, so that the next
        // frame's header (or a whole small frame) comes with it in the same
        // call; a large one goes straight to its destination.
        if (outstanding >= ReadAheadSize) {
            const std::uint64_t got = ReceivePiece(bytes + received, outstanding, deadline, end);
            if (got == 0) break;
            received += got;
            continue;
        }
        const std::uint64_t got = ReceivePiece(readAhead, ReadAheadSize, deadline, end);
        if (got == 0) break;
        readAheadStart = 0;
        readAheadEnd = static_cast<std::uint32_t>(got);
        received += TakeReadAhead(bytes + received, outstanding);
    }
    return received;
}

std::uint64_t Connection::ReceiveSomeBefore(void* buffer, std::uint64_t least, std::uint64_t most,
                                            std::uint64_t deadline, ReceiveEnd& end) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    end = ReceiveEnd::Complete;
    std::uint64_t received = TakeReadAhead(bytes, most);
    while (received < least) {
        const std::uint64_t got = ReceivePiece(bytes + received, most - received, deadline, end);
        if (got == 0) break;
        received += got;
    }
    return received;
}

bool Connection::SkipBefore(std::uint64_t count, std::uint64_t deadline, ReceiveEnd& end) {
    unsigned char scratch[4096];
    unsigned char* into = decodeWindow != nullptr ? decodeWindow : scratch;
    const std::uint64_t room = decodeWindow != nullptr ? DecodeWindowSize : sizeof scratch;
    end = ReceiveEnd::Complete;
    while (count > 0) {
        const std::uint64_t piece = count < room ? count : room;
        const std::uint64_t got = ReceiveSomeBefore(into, 1, piece, deadline, end);
        if (got == 0) return false;
        count -= got;
    }
    return true;
}

ISerializerFuncWrapper* Connection::ArrivingDeserializer(std::uint64_t type) {
    if (recorder != nullptr) return nullptr;  // a recording takes every payload whole
    const auto wrapper = deserializers.find(type);
    return wrapper == deserializers.end() ? nullptr : wrapper->second;
}

ReceiveResult Connection::DecodeArriving(ISerializerFuncWrapper& wrapper, std::uint64_t type, std::uint32_t size,
                                         void* message, std::uint64_t deadline) {
    // A frame that the read-ahead holds whole is decoded where it is. It is
    // consumed first: whatever the decoder makes of it, the stream is at the
    // next frame.
    if (readAheadEnd - readAheadStart >= size) {
        const unsigned char* payload = readAhead + readAheadStart;
        readAheadStart += size;
        ByteBuffer buffer(ByteBuffer::InPlace{}, payload, size);
        wrapper.DeserializeFrom(buffer, message);
        return ReceiveResult::Received;
    }
    if (decodeWindow == nullptr) decodeWindow = static_cast<unsigned char*>(Allocate(DecodeWindowSize));
    if (decodeWindow == nullptr) {
        SkipUnacceptedPayload(type, size);
        return ReceiveResult::NoMemory;
    }
    FrameSource source(*this, deadline);
    ByteBuffer buffer(source, size, decodeWindow, DecodeWindowSize);
    buffer.UseSpareBlocks(&spareBlocks);
    ReceiveEnd end = ReceiveEnd::Complete;
    try {
        wrapper.DeserializeFrom(buffer, message);
    } catch (...) {
        // A frame that stopped arriving is a failed receive, not a short
        // answer; a short or malformed one is consumed to its end first.
        if (source.end != ReceiveEnd::Complete) return ShortBecause(source.end);
        if (!SkipBefore(buffer.Unarrived(), deadline, end)) return ShortBecause(end);
        throw;
    }
    // Bytes beyond what the message holds are dropped, as from a whole payload.
    if (!SkipBefore(buffer.Unarrived(), deadline, end)) return ShortBecause(end);
    return ReceiveResult::Received;
}

bool Connection::HasReadAhead() const { return readAheadEnd > readAheadStart; }

std::uint64_t Connection::TakeReadAhead(unsigned char* into, std::uint64_t length) {
    const std::uint64_t held = readAheadEnd - readAheadStart;
    const std::uint64_t taken = held < length ? held : length;
    if (taken == 0) return 0;
    std::memcpy(into, readAhead + readAheadStart, static_cast<std::size_t>(taken));
    readAheadStart += static_cast<std::uint32_t>(taken);
    return taken;
}

std::uint64_t Connection::DeadlineAfter(std::uint32_t timeoutMs) {
    return timeoutMs == NoTimeLimit ? NoDeadline : Platform::MonotonicMilliseconds() + timeoutMs;
}

std::uint32_t Connection::WaitLeft(std::uint64_t deadline) {
    if (deadline == NoDeadline) return NoTimeLimit;
    const std::uint64_t now = Platform::MonotonicMilliseconds();
    if (now >= deadline) return 0;
    const std::uint64_t left = deadline - now;
    return left > 0x7fffffffu ? 0x7fffffffu : static_cast<std::uint32_t>(left);
}

bool Connection::IsConnected() { return State(StateWritable, ConnectWaitMs); }

std::string Connection::GetLocalAddress() {
    Platform::Ipv4Endpoint endpoint;
    if (!Platform::GetLocalEndpoint(socketHandle, endpoint)) return std::string();
    char text[64] = {};
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", endpoint.address[0], endpoint.address[1], endpoint.address[2],
                  endpoint.address[3]);
    return text;
}

void Connection::SkipUnacceptedPayload(std::uint64_t type, std::uint32_t size) {
    ReportError(this, ReceiveBufferAllocationFailed,
                "Can't accept message with type '%zu'. Memory allocation failed. Message will be skipped",
                static_cast<std::size_t>(type));
    Skip(size);
}

void Connection::Skip(std::uint32_t count) {
    ReceiveEnd end;
    SkipBefore(count, NoDeadline, end);
}

void Connection::Shutdown() { Platform::ShutdownSocket(socketHandle); }

void Connection::Abandon() {
    if (!abandoned.exchange(true)) Shutdown();
}

void Connection::RecordSent(const MessageHeader& header, const void* payload, std::uint64_t size) {
    if (recorder != nullptr)
        recorder->Append(Recording::Direction::Sent, &header, payload, static_cast<std::uint32_t>(size));
}

void Connection::RecordReceived(const MessageHeader& header, const void* payload) {
    if (recorder != nullptr) recorder->Append(Recording::Direction::Received, &header, payload, header.size);
}

bool Connection::SendFrame(const MessageHeader& header, const void* payload, std::uint64_t size,
                           std::uint64_t deadline) {
    // A small frame goes out in one call: one segment on the wire, so the peer
    // takes header and payload with one wake-up instead of two.
    constexpr std::size_t CombinedLimit = 1024;
    if (size <= CombinedLimit) {
        unsigned char frame[sizeof(MessageHeader) + CombinedLimit];
        std::memcpy(frame, &header, sizeof header);
        if (size > 0) std::memcpy(frame + sizeof header, payload, static_cast<std::size_t>(size));
        const bool sent = SendBefore(frame, sizeof header + size, deadline);
        if (sent) RecordSent(header, payload, size);
        return sent;
    }
    const bool sent = SendBefore(&header, sizeof header, deadline) && SendBefore(payload, size, deadline);
    if (sent) RecordSent(header, payload, size);
    return sent;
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
