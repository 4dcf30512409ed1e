// The one seam between the network library and the operating system.
//
// Every function a platform layer must supply is declared here, with what it
// promises. Nothing in this header names an OS type: sockets, processes and
// threads are plain integers. src/Platform/posix/ and src/Platform/win32/
// implement it; the build picks one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Platform {

// ---------------------------------------------------------------- sockets

/// A socket. The value is the platform's own handle widened to 64 bits.
using SocketHandle = std::uint64_t;
constexpr SocketHandle InvalidSocket = ~SocketHandle{0};

/// An IPv4 address and port, both in host order (address[0] is the first
/// number of the dotted form).
struct Ipv4Endpoint {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
};

/// Starts the platform's socket library (version 2.2 on Windows). Must come
/// before any other socket call of this header (Windows refuses them until
/// then). Safe to call more than once; the callers keep their own flag.
void StartSocketLibrary();

/// Creates an IPv4 TCP stream socket. The socket is never inherited by a
/// started process. Returns InvalidSocket on failure.
SocketHandle OpenTcpSocket();

/// Closes the socket; the handle must not be used afterwards.
void CloseSocket(SocketHandle socket);

/// Ends both directions of a connected socket, so that a thread waiting to
/// receive on it sees the peer closed. The handle stays open.
void ShutdownSocket(SocketHandle socket);

/// Socket options; each result is ignored by the callers and not returned.
void SetSendTimeout(SocketHandle socket, std::uint32_t milliseconds);
void SetNoDelay(SocketHandle socket, bool enabled);
void SetNonBlocking(SocketHandle socket, bool enabled);

/// Lets a listening socket be bound again at once while connections of an
/// earlier listener on the port linger, without letting two live listeners
/// share a port.
void SetExclusiveAddressReuse(SocketHandle socket);

enum class ConnectOutcome { Connected, InProgress, Failed };

/// Starts connecting to `endpoint`. A non-blocking socket usually gives
/// InProgress; the attempt is then decided by a wait for writability followed
/// by PendingError.
ConnectOutcome StartConnect(SocketHandle socket, const Ipv4Endpoint& endpoint);

/// The socket's pending error (0 when none). After a connection attempt shows
/// as writable, 0 means it was established.
int PendingError(SocketHandle socket);

/// Results of SendSome and ReceiveSome besides a byte count.
constexpr std::int64_t WouldBlock = -1;
constexpr std::int64_t IoFailed = -2;

/// Sends up to `length` bytes. Returns the count sent (at least 1 when
/// `length` > 0), WouldBlock, or IoFailed. A peer that has gone makes it fail
/// with IoFailed; it never raises a signal.
std::int64_t SendSome(SocketHandle socket, const void* data, std::int32_t length);

/// Receives up to `length` bytes. Returns the count received, 0 when the peer
/// has closed the connection, WouldBlock, or IoFailed.
std::int64_t ReceiveSome(SocketHandle socket, void* buffer, std::int32_t length);

/// As ReceiveSome on a non-blocking socket, but waits at most `timeoutMs`
/// milliseconds (more than 0x7fffffff: without a limit; 0: not at all) for
/// the first byte: the receive that a caller would otherwise make of
/// ReceiveSome, WaitForSocket and ReceiveSome again, in as few system calls
/// as the platform allows. WouldBlock means nothing arrived in time. A
/// socket that another thread shuts down ends the wait within about 250 ms,
/// with 0, also without a limit. The socket may be attached to a completion
/// port: the call produces no packet there (and the socket must not be
/// armed meanwhile).
std::int64_t ReceiveWithin(SocketHandle socket, void* buffer, std::int32_t length, std::uint32_t timeoutMs);

/// The most a caller asks of one receive call for a large block. On Linux a
/// loopback block read in calls of this size arrives faster than in one call
/// for all that is left. On Windows a call asks for everything: under wine
/// every call is a request to its server, and a 64 MiB answer read in calls
/// of 256 KiB or less measured no faster, and in 64 or 16 KiB calls several
/// times slower (docs/performance.md has the figures of both).
/// OSTRILAN_RECEIVE_CALL_KIB in the C++ flags sets another size on either
/// platform, for measuring.
#if defined(OSTRILAN_RECEIVE_CALL_KIB)
constexpr std::int32_t LargestReceiveCall = OSTRILAN_RECEIVE_CALL_KIB * 1024;
#elif defined(_WIN32)
constexpr std::int32_t LargestReceiveCall = 0x7fffffff;
#else
constexpr std::int32_t LargestReceiveCall = 64 * 1024;
#endif

enum class Readiness { Readable, Writable, Exceptional };
enum class WaitOutcome { Ready, TimedOut, Failed };

/// Waits at most `timeoutMs` milliseconds for the socket to reach `readiness`
/// (more than 0x7fffffff: without a limit). A wait without a limit may still
/// come back TimedOut now and then (Windows: every 250 ms, since a socket
/// that another thread shuts down does not always wake it), so callers loop.
/// A refused connection attempt may show as writable; see PendingError.
WaitOutcome WaitForSocket(SocketHandle socket, Readiness readiness, std::uint32_t timeoutMs);

bool Bind(SocketHandle socket, const Ipv4Endpoint& endpoint);
bool Listen(SocketHandle socket, int backlog);

/// Accepts one pending connection of a listening socket, blocking while none
/// is pending (a non-blocking listener fails instead). The new socket is
/// blocking and never inherited. Returns InvalidSocket on failure.
SocketHandle AcceptConnection(SocketHandle listener);

/// The socket's local address. False when the platform cannot supply it.
bool GetLocalEndpoint(SocketHandle socket, Ipv4Endpoint& endpoint);

/// Resolves `host` (a dotted address or a name) to its first IPv4 address;
/// `service` is the port as decimal text and ends up in endpoint.port.
/// Returns 0 on success, otherwise the resolver's error code, which
/// FormatResolverError turns into text.
int ResolveIPv4(const char* host, const char* service, Ipv4Endpoint& endpoint);

// ----------------------------------------------------------- error texts

/// The calling thread's last system error code (GetLastError or errno).
std::uint32_t LastSystemError();

/// Writes the system's one-line text for `code` into `buffer` (always
/// zero-terminated, cut to `size`).
void FormatSystemError(std::uint32_t code, char* buffer, std::size_t size);

/// As FormatSystemError, for a code that ResolveIPv4 returned.
void FormatResolverError(int code, char* buffer, std::size_t size);

// ----------------------------------------------------------------- time

/// Milliseconds of a monotonic clock; only differences mean anything.
std::uint64_t MonotonicMilliseconds();

/// Waits at least `milliseconds` as MonotonicMilliseconds counts them (the
/// platform's own sleep may end a tick early, and is continued then).
void SleepMilliseconds(std::uint32_t milliseconds);

// ------------------------------------------------------------ processes

/// A process or thread handle of a started process; 0 means none.
using ProcessHandle = std::uintptr_t;

struct StartedProcess {
    ProcessHandle process = 0;
    ProcessHandle thread = 0;  ///< the primary thread; 0 where the platform has no such handle
};

/// Starts the program `fileName` from the current directory, without
/// arguments and without searching the PATH; a name with a directory part
/// (absolute, or relative to the current directory) is taken as it stands.
/// The name is UTF-8 on Windows and bytes as they are on POSIX. The process inherits no socket,
/// outlives the caller and leaves no zombie when it ends. It shares the
/// caller's console or terminal but not redirected standard streams (pipes,
/// files), so it never holds the caller's output open. It is no member of the
/// caller's process group (POSIX: a session of its own), so that an interrupt
/// typed at the caller's terminal (Ctrl-C) does not end it with the caller.
/// Returns false at once when the program cannot be started, with the
/// system's error code for why in `failure` (never 0; FormatSystemError
/// gives its text). The handles in `started` are the caller's to release with
/// CloseProcessHandle, each exactly once.
bool StartProcessFromCurrentDirectory(const char* fileName, StartedProcess& started, std::uint32_t& failure);

void CloseProcessHandle(ProcessHandle handle);

// -------------------------------------------------------------- threads

/// Starts `procedure(argument)` on a new thread that nobody joins. Returns a
/// non-zero value for a started thread, 0 on failure. The value only tells
/// success; it is no handle to be closed (Windows closes the thread's handle
/// at once and hands out the thread id).
std::uint64_t StartThread(unsigned (*procedure)(void*), void* argument);

// ------------------------------------------------------ completion port

/// A completion port: a queue of packets that worker threads wait on. 0 means
/// none. (Windows: an I/O completion port; POSIX: an epoll instance with a
/// queue of posted packets.) Every function below may be called from any
/// thread while others wait on the same port.
using CompletionPort = std::uint64_t;

/// The one key value that callers must not use: the POSIX port marks its own
/// wake-up entry with it.
constexpr std::uint64_t ReservedCompletionKey = ~std::uint64_t{0};

/// Creates a port associated with no socket yet. 0 on failure;
/// LastSystemError tells why.
CompletionPort CreateCompletionPort();

/// Closes the port. No thread may wait on it any more; packets still queued
/// are dropped.
void CloseCompletionPort(CompletionPort port);

/// Associates `socket` with the port under `key` and arms it (ArmForRead).
/// False when the platform refuses (or `key` is ReservedCompletionKey).
bool AttachSocket(CompletionPort port, SocketHandle socket, std::uint64_t key);

/// Asks for one packet carrying `key` once the socket has data to read or the
/// peer has closed it (at once when that is already so). After that packet
/// the socket produces no further one until it is armed again, so only one
/// worker at a time serves it.
bool ArmForRead(CompletionPort port, SocketHandle socket, std::uint64_t key);

/// Stops the socket from producing packets; call before closing it. A packet
/// already queued for it may still be delivered, so keys should not be
/// reused for another socket. (Windows cancels the pending read and drops
/// the packets of the socket's reads that no worker has taken yet.)
void DetachSocket(CompletionPort port, SocketHandle socket);

/// Queues a packet carrying `key` (and a byte count of 0) for one waiter.
/// False when it could not be queued.
bool PostCompletion(CompletionPort port, std::uint64_t key);

enum class CompletionOutcome { Packet, TimedOut, Failed };

/// Waits at most `timeoutMs` (0xFFFFFFFF: no limit) for one
/// packet and hands out its key. Each packet goes to exactly one waiter.
CompletionOutcome WaitForCompletion(CompletionPort port, std::uint32_t timeoutMs, std::uint64_t& key);

// ----------------------------------------------------------- inspection

/// The number of handles (descriptors) the process holds open now, or 0 when
/// the platform cannot tell. Used to prove that nothing leaks.
std::size_t CountOpenHandles();

}  // namespace Platform
