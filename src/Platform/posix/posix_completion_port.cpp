// The completion port on POSIX: an epoll instance reports one-shot readiness
// of the attached sockets, and an eventfd in the same set announces the
// packets posted to a queue of the port's own.
#include "../Platform.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <deque>
#include <mutex>
#include <new>

namespace Platform {
namespace {

constexpr std::uint32_t SocketEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

struct Port {
    int epoll = -1;
    int wakeup = -1;  // readable exactly while `posted` is not empty
    std::mutex mutex;
    std::deque<std::uint64_t> posted;  // guarded by mutex
};

Port* ToPort(CompletionPort port) { return reinterpret_cast<Port*>(static_cast<std::uintptr_t>(port)); }

bool ControlSocket(CompletionPort port, int operation, SocketHandle socket, std::uint64_t key) {
    epoll_event event{};
    event.events = SocketEvents;
    event.data.u64 = key;
    return ::epoll_ctl(ToPort(port)->epoll, operation, static_cast<int>(socket), &event) == 0;
}

// Takes the oldest posted packet. False when another waiter, woken by the
// same wake-up, took the last one first.
bool TakePosted(Port& port, std::uint64_t& key) {
    std::lock_guard<std::mutex> lock(port.mutex);
    if (port.posted.empty()) return false;
    key = port.posted.front();
    port.posted.pop_front();
    if (port.posted.empty()) {
        // Reading resets the eventfd's counter, so the level-triggered entry
        // stops waking waiters while nothing is queued.
        std::uint64_t count = 0;
        (void)!::read(port.wakeup, &count, sizeof count);
    }
    return true;
}

void DestroyPort(Port* port) {
    const int error = errno;
    if (port->wakeup >= 0) ::close(port->wakeup);
    if (port->epoll >= 0) ::close(port->epoll);
    delete port;
    errno = error;  // LastSystemError still tells why the port could not be made
}

}  // namespace

CompletionPort CreateCompletionPort() {
    Port* port = new (std::nothrow) Port;
    if (port == nullptr) {
        errno = ENOMEM;
        return 0;
    }
    port->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (port->epoll < 0) {
        DestroyPort(port);
        return 0;
    }
    port->wakeup = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = ReservedCompletionKey;
    if (port->wakeup < 0 || ::epoll_ctl(port->epoll, EPOLL_CTL_ADD, port->wakeup, &event) != 0) {
        DestroyPort(port);
        return 0;
    }
    return static_cast<CompletionPort>(reinterpret_cast<std::uintptr_t>(port));
}

void CloseCompletionPort(CompletionPort port) {
    if (port != 0) DestroyPort(ToPort(port));
}

bool AttachSocket(CompletionPort port, SocketHandle socket, std::uint64_t key) {
    if (key == ReservedCompletionKey) {
        errno = EINVAL;
        return false;
    }
    return ControlSocket(port, EPOLL_CTL_ADD, socket, key);
}

bool ArmForRead(CompletionPort port, SocketHandle socket, std::uint64_t key) {
    // Modifying the entry re-tests readiness, so data that arrived while the
    // socket was disarmed produces its packet at once.
    return ControlSocket(port, EPOLL_CTL_MOD, socket, key);
}

void DetachSocket(CompletionPort port, SocketHandle socket) {
    epoll_event unused{};  // kernels before 2.6.9 insist on an event even here
    ::epoll_ctl(ToPort(port)->epoll, EPOLL_CTL_DEL, static_cast<int>(socket), &unused);
}

bool PostCompletion(CompletionPort handle, std::uint64_t key) {
    Port& port = *ToPort(handle);
    std::lock_guard<std::mutex> lock(port.mutex);
    try {
        port.posted.push_back(key);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (port.posted.size() == 1) {
        const std::uint64_t one = 1;
        if (::write(port.wakeup, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
            port.posted.pop_back();
            return false;
        }
    }
    return true;
}

CompletionOutcome WaitForCompletion(CompletionPort handle, std::uint32_t timeoutMs, std::uint64_t& key) {
    Port& port = *ToPort(handle);
    const bool forever = timeoutMs == 0xFFFFFFFFu;
    const std::uint64_t deadline = MonotonicMilliseconds() + timeoutMs;
    for (;;) {
        int waitMs = -1;
        if (!forever) {
            const std::uint64_t now = MonotonicMilliseconds();
            const std::uint64_t left = now >= deadline ? 0 : deadline - now;
            waitMs = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        epoll_event event{};
        const int ready = ::epoll_wait(port.epoll, &event, 1, waitMs);
        if (ready < 0 && errno != EINTR) return CompletionOutcome::Failed;
        if (ready > 0) {
            if (event.data.u64 != ReservedCompletionKey) {
                key = event.data.u64;
                return CompletionOutcome::Packet;
            }
            if (TakePosted(port, key)) return CompletionOutcome::Packet;
        }
        // A signal, a packet taken by another waiter, or the time is up.
        if (!forever && MonotonicMilliseconds() >= deadline) return CompletionOutcome::TimedOut;
    }
}

}  // namespace Platform
