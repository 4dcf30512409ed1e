// Windows Sockets 2 behind the platform seam.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// Windows Sockets 2 before windows.h, which would otherwise bring the older one.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstring>

#include "../Platform.h"

namespace Platform {
namespace {

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    std::memcpy(&address.sin_addr.s_addr, endpoint.address.data(), 4);
    return address;
}

template <typename Value>
void SetOption(SocketHandle socket, int level, int option, const Value& value) {
    ::setsockopt(Native(socket), level, option, reinterpret_cast<const char*>(&value), sizeof value);
}

// A wait without a limit (beyond a signed 32-bit count of milliseconds)
// still comes back every UnlimitedWaitSliceMs: a select on a socket that
// another thread shuts down is not always woken (under wine it sleeps on),
// and a thread waiting for its peer must see the shutdown. Callers loop on
// an early TimedOut; a few wake-ups a second cost nothing. ReceiveWithin
// waits in the same slices, for the same reason: under wine a pending
// receive is not ended by a shutdown either.
constexpr std::uint32_t UnlimitedWaitSliceMs = 250;

// The events that ReceiveWithin waits on, kept for the next call: taking
// one is a lock within the process, making one a call into the system. As
// many are kept as receives ever waited at once, up to KeptLimit, so that a
// thread that ends leaves nothing behind.
class WaitEvents {
public:
    HANDLE Take() {
        {
            Locked locked(lock_);
            if (count_ > 0) return kept_[--count_];
        }
        // Auto-reset; starting a receive resets it anyway.
        return ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }

    void Give(HANDLE event) {
        {
            Locked locked(lock_);
            if (count_ < KeptLimit) {
                kept_[count_++] = event;
                return;
            }
        }
        ::CloseHandle(event);
    }

private:
    class Locked {
    public:
        explicit Locked(SRWLOCK& lock) : lock_(lock) { ::AcquireSRWLockExclusive(&lock_); }
        ~Locked() { ::ReleaseSRWLockExclusive(&lock_); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        SRWLOCK& lock_;
    };

    static constexpr unsigned KeptLimit = 64;
    SRWLOCK lock_ = SRWLOCK_INIT;
    HANDLE kept_[KeptLimit] = {};
    unsigned count_ = 0;
};

WaitEvents waitEvents;

// One overlapped receive and its wait of at most `waitMs`: a count as
// ReceiveSome gives it, or WouldBlock when nothing came in time.
std::int64_t ReceiveOverlapped(SOCKET socket, HANDLE event, void* buffer, std::int32_t length, DWORD waitMs) {
    WSAOVERLAPPED overlapped{};
    // The low bit keeps the completion off a completion port that the socket
    // is attached to: this receive is waited for here, never by a worker.
    overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1);
    WSABUF piece{static_cast<ULONG>(length), static_cast<char*>(buffer)};
    DWORD received = 0;
    DWORD flags = 0;
    if (::WSARecv(socket, &piece, 1, &received, &flags, &overlapped, nullptr) == 0) return received;
    int error = ::WSAGetLastError();
    if (error == WSA_IO_PENDING) {
        // The receive that starts resets the event, so a signal is this
        // receive's own; should one be left over all the same, the receive is
        // still pending and ends as one that timed out.
        if (::WaitForSingleObject(event, waitMs) != WAIT_OBJECT_0 || !HasOverlappedIoCompleted(&overlapped)) {
            // Nothing yet. The receive may still complete while it is being
            // cancelled; its outcome is taken either way, so no byte is lost.
            // It writes into `overlapped` until it is done: waited for here.
            ::CancelIoEx(reinterpret_cast<HANDLE>(socket), &overlapped);
            while (!HasOverlappedIoCompleted(&overlapped)) ::WaitForSingleObject(event, UnlimitedWaitSliceMs);
        }
        if (::WSAGetOverlappedResult(socket, &overlapped, &received, FALSE, &flags)) return received;
        error = ::WSAGetLastError();
    }
    switch (error) {
        case WSA_OPERATION_ABORTED:  // cancelled, here or by DetachSocket
        case WSAEWOULDBLOCK: return WouldBlock;
        case WSAESHUTDOWN: return 0;  // as in ReceiveSome
        default: return IoFailed;
    }
}

}  // namespace

void StartSocketLibrary() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}

SocketHandle OpenTcpSocket() {
    // Overlapped, so that a completion port can serve it; not inheritable, so
    // that a started service never holds one of our connections open.
    const SOCKET socket =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return socket == INVALID_SOCKET ? InvalidSocket : static_cast<SocketHandle>(socket);
}

void CloseSocket(SocketHandle socket) { ::closesocket(Native(socket)); }

void ShutdownSocket(SocketHandle socket) { ::shutdown(Native(socket), SD_BOTH); }

void SetSendTimeout(SocketHandle socket, std::uint32_t milliseconds) {
    const DWORD timeout = milliseconds;
    SetOption(socket, SOL_SOCKET, SO_SNDTIMEO, timeout);
}

void SetNoDelay(SocketHandle socket, bool enabled) {
    const BOOL value = enabled ? TRUE : FALSE;
    SetOption(socket, IPPROTO_TCP, TCP_NODELAY, value);
}

void SetNonBlocking(SocketHandle socket, bool enabled) {
    u_long mode = enabled ? 1 : 0;
    ::ioctlsocket(Native(socket), FIONBIO, &mode);
}

void SetExclusiveAddressReuse(SocketHandle socket) {
    // Windows lets a listener bind over lingering connections by default;
    // SO_EXCLUSIVEADDRUSE keeps any other socket from binding the port while
    // this one holds it (SO_REUSEADDR would let a second listener steal it).
    const BOOL value = TRUE;
    SetOption(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, value);
}

ConnectOutcome StartConnect(SocketHandle socket, const Ipv4Endpoint& endpoint) {
    const sockaddr_in address = ToSockaddr(endpoint);
    if (::connect(Native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return ConnectOutcome::Connected;
    const int error = ::WSAGetLastError();
    return (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) ? ConnectOutcome::InProgress : ConnectOutcome::Failed;
}

int PendingError(SocketHandle socket) {
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return ::WSAGetLastError();
    return error;
}

std::int64_t SendSome(SocketHandle socket, const void* data, std::int32_t length) {
    const int sent = ::send(Native(socket), static_cast<const char*>(data), length, 0);
    if (sent != SOCKET_ERROR) return sent;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? WouldBlock : IoFailed;
}

std::int64_t ReceiveSome(SocketHandle socket, void* buffer, std::int32_t length) {
    const int received = ::recv(Native(socket), static_cast<char*>(buffer), length, 0);
    if (received != SOCKET_ERROR) return received;
    const int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return WouldBlock;
    // After ShutdownSocket Windows refuses further receives instead of
    // reporting end-of-stream; to the caller that is the peer having closed.
    if (error == WSAESHUTDOWN) return 0;
    return IoFailed;
}

std::int64_t ReceiveWithin(SocketHandle socket, void* buffer, std::int32_t length, std::uint32_t timeoutMs) {
    // The recv, select and recv again that a non-blocking socket needs cost
    // three calls where a blocking recv costs one, and under wine each is a
    // round trip to its server. One overlapped receive does the same work,
    // and its wait is the one a blocking recv makes.
    if (timeoutMs == 0) return ReceiveSome(socket, buffer, length);
    const HANDLE event = waitEvents.Take();
    if (event == nullptr) {
        const std::int64_t received = ReceiveSome(socket, buffer, length);
        if (received != WouldBlock) return received;
        if (WaitForSocket(socket, Readiness::Readable, timeoutMs) != WaitOutcome::Ready) return WouldBlock;
        return ReceiveSome(socket, buffer, length);
    }
    const bool unlimited = timeoutMs > 0x7fffffffU;
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    std::int64_t received = WouldBlock;
    for (;;) {
        DWORD waitMs = UnlimitedWaitSliceMs;
        if (!unlimited) {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= deadline) break;
            if (deadline - now < waitMs) waitMs = static_cast<DWORD>(deadline - now);
        }
        // Each slice starts a new receive, which sees a shutdown at once.
        received = ReceiveOverlapped(Native(socket), event, buffer, length, waitMs);
        if (received != WouldBlock) break;
    }
    waitEvents.Give(event);
    return received;
}

WaitOutcome WaitForSocket(SocketHandle socket, Readiness readiness, std::uint32_t timeoutMs) {
    fd_set readSet;
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    switch (readiness) {
        case Readiness::Readable: FD_SET(Native(socket), &readSet); break;
        case Readiness::Writable:
            // A refused connection attempt shows in the except set, never as
            // writable; counting it as ready lets PendingError tell the two
            // apart, as on platforms that report it as writable.
            FD_SET(Native(socket), &writeSet);
            FD_SET(Native(socket), &exceptSet);
            break;
        case Readiness::Exceptional: FD_SET(Native(socket), &exceptSet); break;
    }
    // Sliced without a limit: see UnlimitedWaitSliceMs.
    const std::uint32_t waitMs = timeoutMs > 0x7fffffffU ? UnlimitedWaitSliceMs : timeoutMs;
    timeval wait{};
    wait.tv_sec = static_cast<long>(waitMs / 1000);
    wait.tv_usec = static_cast<long>((waitMs % 1000) * 1000);
    const int ready = ::select(0, &readSet, &writeSet, &exceptSet, &wait);
    if (ready == SOCKET_ERROR) return WaitOutcome::Failed;
    return ready == 0 ? WaitOutcome::TimedOut : WaitOutcome::Ready;
}

bool Bind(SocketHandle socket, const Ipv4Endpoint& endpoint) {
    const sockaddr_in address = ToSockaddr(endpoint);
    return ::bind(Native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool Listen(SocketHandle socket, int backlog) { return ::listen(Native(socket), backlog) == 0; }

SocketHandle AcceptConnection(SocketHandle listener) {
    for (;;) {
        const SOCKET accepted = ::accept(Native(listener), nullptr, nullptr);
        if (accepted != INVALID_SOCKET) {
            // An accepted socket takes over the listener's attributes (overlapped
            // and not inherited from OpenTcpSocket); its mode is made blocking
            // here whatever the listener's is.
            ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
            u_long blocking = 0;
            ::ioctlsocket(accepted, FIONBIO, &blocking);
            return static_cast<SocketHandle>(accepted);
        }
        // A client that gave up before being accepted is no failure of the listener.
        const int error = ::WSAGetLastError();
        if (error != WSAECONNRESET && error != WSAEINTR) return InvalidSocket;
    }
}

bool GetLocalEndpoint(SocketHandle socket, Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(Native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    if (address.sin_family != AF_INET) return false;
    std::memcpy(endpoint.address.data(), &address.sin_addr.s_addr, 4);
    endpoint.port = ntohs(address.sin_port);
    return true;
}

int ResolveIPv4(const char* host, const char* service, Ipv4Endpoint& endpoint) {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the library speaks IPv4 only
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    const int error = ::getaddrinfo(host, service, &hints, &results);
    if (error != 0) return error;
    const auto* address = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
    std::memcpy(endpoint.address.data(), &address->sin_addr.s_addr, 4);
    endpoint.port = ntohs(address->sin_port);
    ::freeaddrinfo(results);
    return 0;
}

void FormatResolverError(int code, char* buffer, std::size_t size) {
    // getaddrinfo's codes are Windows Sockets error codes, which the system
    // message table knows.
    FormatSystemError(static_cast<std::uint32_t>(code), buffer, size);
}

}  // namespace Platform
