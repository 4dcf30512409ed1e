/*
 * Opens and accepts TCP connections, wraps each socket in a Connection and moves bytes and frames
 * through it. Until the Connection object exists, Connect and Accept must close the socket
 * themselves on failure; afterwards its destructor does. Sends, receives and skips all end in
 * stream_, with relative limits first turned into deadlines, whereas State waits on the socket
 * directly. SendFrame builds on the same stream calls, so header and payload share one deadline.
 */
#include "Network/Connection.h"

#include <cstdio>
#include <cstring>

#include "Hooks/Diagnostics.h"
#include "Hooks/Memory.h"
#include "Network/MessageHeader.h"
#include "Network/SocketGuard.h"

namespace Network {
namespace {

constexpr std::uint32_t TimeForWait = 2000;  // send time-out option, ms
constexpr bool NoDelay = true;
constexpr bool NonBlockingMode = true;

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
    // The longest port text, "65535", takes five characters and the terminator, so it cannot be
    // cut short here.
    char strPort[16] = {};
    std::snprintf(strPort, sizeof strPort, "%u", static_cast<unsigned>(port));
    Platform::Ipv4Endpoint endpoint;
    // A null host is caught before the resolver is called and counts as a failed resolution. This
    // failure is reported for probes too, since it does not depend on `report`.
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
    // Has to come before StartConnect: on a blocking socket the connect call itself would wait,
    // and `waitMs` could not bound it.
    Platform::SetNonBlocking(socket, NonBlockingMode);
    // Only an immediate failure ends here. An attempt still under way goes on to the waits below,
    // which decide whether it was established.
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
    // A probe has already passed Established on this socket, so it needs no second wait.
    if (!report) return connection;
    if (connection->State(StateWritable, waitMs) && Platform::PendingError(socket) == 0) return connection;
    // The destructor closes the socket, so calling CloseSocket here as well would close it twice.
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
    // The Connection now owns the socket, so the guard must give it up or it would close it on
    // return. When New gave null, the guard keeps the socket and closes it.
    if (connection != nullptr) accepted.Release();
    return connection;
}

// stream_ is initialized from socketHandle and memory_, so both must stay declared before it in
// the class.
Connection::Connection(Platform::SocketHandle socket) : socketHandle(socket) {}

Connection::~Connection() {
    for (auto& entry : handlers) Delete(entry.second);
    handlers.clear();
    // Both serializer registries have the same map type, so one loop serves them; handlers holds
    // another wrapper type. Each entry owns its wrapper, so one wrapper must never be registered
    // twice.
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
    // Only a failed wait is reported. A time-out is an ordinary false, so callers can poll without
    // causing reports.
    if (outcome == Platform::WaitOutcome::Failed) {
        ReportError(this, SocketWaitFailed, "Connection::State select return SOCKET_ERROR");
        return false;
    }
    return outcome == Platform::WaitOutcome::Ready;
}

bool Connection::Send(const void* data, std::uint64_t length, std::uint32_t timeoutMs) {
    // The limit is fixed as one point in time, so it covers the whole transfer: with 2000 ms, a
    // wait that starts after 1500 ms has 500 ms left.
    return SendBefore(data, length, DeadlineAfter(timeoutMs));
}

bool Connection::SendBefore(const void* data, std::uint64_t length, std::uint64_t deadline) {
    return stream_.SendBefore(data, length, deadline);
}

std::uint64_t Connection::Receive(void* buffer, std::uint64_t length, std::uint32_t timeoutMs) {
    // Why the receive ended is dropped here; callers that must tell a closed link from a passed
    // deadline use ReceiveBefore.
    ReceiveEnd end;
    return ReceiveBefore(buffer, length, DeadlineAfter(timeoutMs), end);
}

std::uint64_t Connection::ReceiveBefore(void* buffer, std::uint64_t length, std::uint64_t deadline, ReceiveEnd& end) {
    return stream_.ReceiveBefore(buffer, length, deadline, end);
}

std::uint64_t Connection::ReceiveSomeBefore(void* buffer, std::uint64_t least, std::uint64_t most,
                                            std::uint64_t deadline, ReceiveEnd& end) {
    return stream_.ReceiveSomeBefore(buffer, least, most, deadline, end);
}

bool Connection::SkipBefore(std::uint64_t count, std::uint64_t deadline, ReceiveEnd& end) {
    return stream_.SkipBefore(count, deadline, end);
}

// Judged by writability alone, with no bytes exchanged. A link whose send buffer stays full for
// the whole wait therefore counts as not connected.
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
    // A variadic call does not convert its arguments to fit the format, so the 64-bit type is cast
    // to the size_t that %zu expects.
    ReportError(this, ReceiveBufferAllocationFailed,
                "Can't accept message with type '%zu'. Memory allocation failed. Message will be skipped",
                static_cast<std::size_t>(type));
    Skip(size);
}

void Connection::Skip(std::uint32_t count) {
    ReceiveEnd end;
    // Without a deadline this blocks until all `count` bytes came or the link ended. The outcome
    // is dropped, so a caller notices a broken link only at its next use of the stream.
    SkipBefore(count, NoDeadline, end);
}

void Connection::Shutdown() { Platform::ShutdownSocket(socketHandle); }

void Connection::Abandon() {
    // The exchange lets only the first caller shut the stream, even when several threads abandon
    // at once. The flag is set before the shutdown, so a thread woken by it already finds
    // Abandoned() true.
    if (!abandoned_.exchange(true)) Shutdown();
}

bool Connection::SendFrame(const MessageHeader& header, const void* payload, std::uint64_t size,
                           std::uint64_t deadline) {
    // A small frame goes out in one call: one segment on the wire, so the peer
    // takes header and payload with one wake-up instead of two.
    constexpr std::size_t CombinedLimit = 1024;
    // A payload of 1024 bytes still goes out combined; one of 1025 takes the two sends below,
    // which spares copying it and keeps the stack buffer small.
    if (size <= CombinedLimit) {
        unsigned char frame[sizeof(MessageHeader) + CombinedLimit];
        std::memcpy(frame, &header, sizeof header);
        // An empty frame may come with a null payload, which memcpy must not be given even for
        // zero bytes.
        if (size > 0) std::memcpy(frame + sizeof header, payload, static_cast<std::size_t>(size));
        return stream_.SendBefore(frame, sizeof header + size, deadline);
    }
    // The payload is not tried when the header failed. If the payload fails after the header went
    // out, the peer holds an incomplete frame, so no further frame can follow on this stream.
    return stream_.SendBefore(&header, sizeof header, deadline) && stream_.SendBefore(payload, size, deadline);
}

}  // namespace Network
