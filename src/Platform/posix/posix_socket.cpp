// POSIX sockets behind the platform seam.
#include "../Platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Platform {
namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

// The port is converted to network order, so 4444 (0x115C) goes out as the bytes 11 5C. The four
// address bytes are copied as they stand, because Ipv4Endpoint already holds them in network
// order.
sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    std::memcpy(&address.sin_addr.s_addr, endpoint.address.data(), 4);
    return address;
}

// EINTR counts as would-block, so an interrupted call is reported as WouldBlock even if the socket
// was ready; the caller has to try again.
bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// POSIX sockets need no process-wide start-up; the Windows counterpart calls WSAStartup here.
void StartSocketLibrary() {}

SocketHandle OpenTcpSocket() {
    // Close-on-exec, so that a service started by StartProcessFromCurrentDirectory does not hold
    // this connection open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? InvalidSocket : static_cast<SocketHandle>(fd);
}

void CloseSocket(SocketHandle socket) {
    // Not retried on EINTR: on Linux the descriptor is released either way.
    ::close(Fd(socket));
}

// Ends both directions but keeps the descriptor, so a thread blocked in poll or recv on it wakes
// up; CloseSocket is still needed to release it.
void ShutdownSocket(SocketHandle socket) { ::shutdown(Fd(socket), SHUT_RDWR); }

void SetSendTimeout(SocketHandle socket, std::uint32_t milliseconds) {
    timeval timeout{};
    // Split because tv_usec must stay below one million: 2500 ms becomes 2 s and 500000 us. Zero
    // in both fields means no timeout.
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    ::setsockopt(Fd(socket), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void SetNoDelay(SocketHandle socket, bool enabled) {
    const int value = enabled ? 1 : 0;
    ::setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

void SetNonBlocking(SocketHandle socket, bool enabled) {
    // The current flags are read first so that only O_NONBLOCK changes; if they cannot be read,
    // the mode stays as it was.
    const int flags = ::fcntl(Fd(socket), F_GETFL, 0);
    if (flags < 0) return;
    ::fcntl(Fd(socket), F_SETFL, enabled ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

void SetExclusiveAddressReuse(SocketHandle socket) {
    // On POSIX, SO_REUSEADDR only allows binding over lingering connections;
    // two live listeners still cannot share the port.
    const int value = 1;
    ::setsockopt(Fd(socket), SOL_SOCKET, SO_REUSEADDR, &value, sizeof value);
}

ConnectOutcome StartConnect(SocketHandle socket, const Ipv4Endpoint& endpoint) {
    const sockaddr_in address = ToSockaddr(endpoint);
    if (::connect(Fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return ConnectOutcome::Connected;
    // An interrupted connect goes on in the background just as a non-blocking one does. Its end
    // shows as writable in WaitForSocket, and PendingError then tells success from failure.
    return (errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EINTR) ? ConnectOutcome::InProgress
                                                                            : ConnectOutcome::Failed;
}

// Reading SO_ERROR also clears it, so a second call may return 0 for the same failure.
int PendingError(SocketHandle socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

std::int64_t SendSome(SocketHandle socket, const void* data, std::int32_t length) {
    // MSG_NOSIGNAL: a peer that has gone gives EPIPE, never SIGPIPE.
    const ssize_t sent = ::send(Fd(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    // The count may be less than length; sending the rest is left to the caller.
    if (sent >= 0) return sent;
    return IsWouldBlock(errno) ? WouldBlock : IoFailed;
}

std::int64_t ReceiveSome(SocketHandle socket, void* buffer, std::int32_t length) {
    const ssize_t received = ::recv(Fd(socket), buffer, static_cast<size_t>(length), 0);
    // Zero for a non-zero length means that the peer has closed its side.
    if (received >= 0) return received;
    return IsWouldBlock(errno) ? WouldBlock : IoFailed;
}

std::int64_t ReceiveWithin(SocketHandle socket, void* buffer, std::int32_t length, std::uint32_t timeoutMs) {
    // recv, poll, recv: a system call each, and a poll that a shutdown wakes.
    const std::int64_t received = ReceiveSome(socket, buffer, length);
    // The timeout takes effect only once the first receive gives WouldBlock; on a blocking socket
    // that receive does the waiting itself.
    if (received != WouldBlock || timeoutMs == 0) return received;
    if (WaitForSocket(socket, Readiness::Readable, timeoutMs) != WaitOutcome::Ready) return WouldBlock;
    return ReceiveSome(socket, buffer, length);
}

WaitOutcome WaitForSocket(SocketHandle socket, Readiness readiness, std::uint32_t timeoutMs) {
    pollfd entry{};
    entry.fd = Fd(socket);
    entry.events = readiness == Readiness::Readable ? POLLIN : readiness == Readiness::Writable ? POLLOUT : POLLPRI;
    // poll takes a signed int, so anything above 0x7fffffff becomes -1, a wait without limit; 5000
    // stays 5000, and 0 only checks.
    const int timeout = timeoutMs > 0x7fffffffU ? -1 : static_cast<int>(timeoutMs);
    const int ready = ::poll(&entry, 1, timeout);
    // A signal ends the wait early as TimedOut, even one without limit, so callers that must wait
    // on have to loop.
    if (ready < 0) return errno == EINTR ? WaitOutcome::TimedOut : WaitOutcome::Failed;
    if (ready == 0) return WaitOutcome::TimedOut;
    if (entry.revents & POLLNVAL) return WaitOutcome::Failed;
    // An error or hang-up counts as ready: the next call on the socket tells
    // what happened, as select() reports it on other platforms.
    if (readiness == Readiness::Exceptional && !(entry.revents & POLLPRI)) return WaitOutcome::TimedOut;
    return WaitOutcome::Ready;
}

bool Bind(SocketHandle socket, const Ipv4Endpoint& endpoint) {
    const sockaddr_in address = ToSockaddr(endpoint);
    return ::bind(Fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool Listen(SocketHandle socket, int backlog) { return ::listen(Fd(socket), backlog) == 0; }

SocketHandle AcceptConnection(SocketHandle listener) {
    for (;;) {
        const int fd = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return static_cast<SocketHandle>(fd);
        // A client that gave up before being accepted does not end the loop; any other error does,
        // including EAGAIN from a non-blocking listener with nobody waiting.
        if (errno != EINTR && errno != ECONNABORTED) return InvalidSocket;
    }
}

bool GetLocalEndpoint(SocketHandle socket, Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // The endpoint is written only on success. After a Bind to port 0 this yields the port the
    // system chose.
    if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    if (address.sin_family != AF_INET) return false;
    std::memcpy(endpoint.address.data(), &address.sin_addr.s_addr, 4);
    endpoint.port = ntohs(address.sin_port);
    return true;
}

int ResolveIPv4(const char* host, const char* service, Ipv4Endpoint& endpoint) {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the library speaks IPv4 only
    // Without a socket type the same address would be listed once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    const int error = ::getaddrinfo(host, service, &hints, &results);
    // This is a getaddrinfo code, not an errno value: its text comes from FormatResolverError, not
    // FormatSystemError.
    if (error != 0) return error;
    // Only the first address is used, and it is copied out before the list that owns it is freed.
    const auto* address = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
    std::memcpy(endpoint.address.data(), &address->sin_addr.s_addr, 4);
    endpoint.port = ntohs(address->sin_port);
    ::freeaddrinfo(results);
    return 0;
}

void FormatResolverError(int code, char* buffer, std::size_t size) {
    // An empty buffer has no room even for the terminator; a longer text is cut to fit and still
    // terminated.
    if (size == 0) return;
    std::snprintf(buffer, size, "%s", ::gai_strerror(code));
}

}  // namespace Platform
