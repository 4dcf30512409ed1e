// The completion port on Windows: an I/O completion port, with zero-byte
// overlapped receives as the "socket has something to read" packets.
//
// Every armed read owns a ReadArm, whose OVERLAPPED is what the system hands
// back with the read's packet. The port keeps its outstanding arms in a list
// under a lock, because a worker may dequeue an arm's packet while another
// thread detaches the arm's socket. An arm is freed when its packet is
// dequeued (or at once when the read could not be started); never before,
// because the system writes the read's outcome into the OVERLAPPED.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// Windows Sockets 2 before windows.h, which would otherwise bring the older one.
#include <winsock2.h>

#include <windows.h>

#include <new>

#include "../Platform.h"

namespace Platform {
namespace {

struct ReadArm {
    OVERLAPPED overlapped;  // first, so that the packet's OVERLAPPED* is the arm
    SocketHandle socket;
    std::uint64_t key;
    bool detached;  // its socket was detached: the packet is dropped, not delivered
    ReadArm* previous;
    ReadArm* next;
};

struct Port {
    HANDLE handle;
    SRWLOCK lock;
    ReadArm* arms;  // outstanding reads, newest first
};

// How long closing a port waits for the packets of reads it cancelled.
constexpr DWORD CloseDrainMs = 2000;
constexpr DWORD CloseDrainStepMs = 50;

Port* FromHandle(CompletionPort port) { return reinterpret_cast<Port*>(port); }

class Locked {
public:
    explicit Locked(Port& port) : lock_(port.lock) { ::AcquireSRWLockExclusive(&lock_); }
    ~Locked() { ::ReleaseSRWLockExclusive(&lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    SRWLOCK& lock_;
};

void Link(Port& port, ReadArm* arm) {
    Locked locked(port);
    arm->previous = nullptr;
    arm->next = port.arms;
    if (port.arms != nullptr) port.arms->previous = arm;
    port.arms = arm;
}

void Unlink(Port& port, ReadArm* arm) {
    if (arm->previous != nullptr)
        arm->previous->next = arm->next;
    else
        port.arms = arm->next;
    if (arm->next != nullptr) arm->next->previous = arm->previous;
}

// Takes the arm of a dequeued packet off the list; true when it is to be
// delivered (its socket was not detached).
bool Retire(Port& port, ReadArm* arm, std::uint64_t& key) {
    bool deliver = false;
    {
        Locked locked(port);
        Unlink(port, arm);
        deliver = !arm->detached;
        key = arm->key;
    }
    delete arm;
    return deliver;
}

}  // namespace

CompletionPort CreateCompletionPort() {
    Port* port = new (std::nothrow) Port{};
    if (port == nullptr) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    port->handle = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    if (port->handle == nullptr) {
        const DWORD error = ::GetLastError();
        delete port;
        ::SetLastError(error);
        return 0;
    }
    ::InitializeSRWLock(&port->lock);
    return reinterpret_cast<CompletionPort>(port);
}

void CloseCompletionPort(CompletionPort handle) {
    Port* port = FromHandle(handle);
    if (port == nullptr) return;
    // Reads of sockets nobody detached are cancelled here (those sockets are
    // still open by contract); a detached socket's read has been cancelled.
    {
        Locked locked(*port);
        for (ReadArm* arm = port->arms; arm != nullptr; arm = arm->next) {
            if (arm->detached) continue;
            arm->detached = true;
            ::CancelIoEx(reinterpret_cast<HANDLE>(arm->socket), &arm->overlapped);
        }
    }
    // Collect the packets of all outstanding reads, so that their arms can be
    // freed. Should one never come, its arm is left allocated: freeing memory
    // the system may still write into would be worse than the leak.
    for (DWORD waited = 0; waited < CloseDrainMs; waited += CloseDrainStepMs) {
        {
            Locked locked(*port);
            if (port->arms == nullptr) break;
        }
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        ::GetQueuedCompletionStatus(port->handle, &bytes, &key, &overlapped, CloseDrainStepMs);
        std::uint64_t ignored = 0;
        if (overlapped != nullptr) Retire(*port, reinterpret_cast<ReadArm*>(overlapped), ignored);
    }
    ::CloseHandle(port->handle);
    delete port;
}

bool AttachSocket(CompletionPort handle, SocketHandle socket, std::uint64_t key) {
    if (key == ReservedCompletionKey) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Port* port = FromHandle(handle);
    if (::CreateIoCompletionPort(reinterpret_cast<HANDLE>(socket), port->handle, static_cast<ULONG_PTR>(key), 0) !=
        port->handle)
        return false;
    return ArmForRead(handle, socket, key);
}

bool ArmForRead(CompletionPort handle, SocketHandle socket, std::uint64_t key) {
    Port& port = *FromHandle(handle);
    ReadArm* arm = new (std::nothrow) ReadArm{};
    if (arm == nullptr) return false;
    arm->socket = socket;
    arm->key = key;
    // Linked before the read starts: its packet may be dequeued on another
    // thread before WSARecv returns here.
    Link(port, arm);
    WSABUF nothing{0, nullptr};
    DWORD flags = 0;
    // A zero-byte read completes once data is there or the peer has closed,
    // and consumes nothing; the worker then reads on its own.
    const int result = ::WSARecv(static_cast<SOCKET>(socket), &nothing, 1, nullptr, &flags, &arm->overlapped, nullptr);
    if (result == SOCKET_ERROR && ::WSAGetLastError() != WSA_IO_PENDING) {
        // No packet will come for a read that did not start.
        {
            Locked locked(port);
            Unlink(port, arm);
        }
        delete arm;
        return false;
    }
    return true;
}

void DetachSocket(CompletionPort handle, SocketHandle socket) {
    Port& port = *FromHandle(handle);
    {
        Locked locked(port);
        for (ReadArm* arm = port.arms; arm != nullptr; arm = arm->next) {
            if (arm->socket == socket) arm->detached = true;
        }
    }
    // The cancelled read still queues a packet; WaitForCompletion drops it.
    ::CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

bool PostCompletion(CompletionPort handle, std::uint64_t key) {
    return ::PostQueuedCompletionStatus(FromHandle(handle)->handle, 0, static_cast<ULONG_PTR>(key), nullptr) != FALSE;
}

CompletionOutcome WaitForCompletion(CompletionPort handle, std::uint32_t timeoutMs, std::uint64_t& key) {
    Port& port = *FromHandle(handle);
    const bool unlimited = timeoutMs == INFINITE;
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    DWORD wait = timeoutMs;
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR packetKey = 0;
        OVERLAPPED* overlapped = nullptr;
        const BOOL dequeued = ::GetQueuedCompletionStatus(port.handle, &bytes, &packetKey, &overlapped, wait);
        if (overlapped == nullptr) {
            // A posted packet, or no packet at all.
            if (dequeued) {
                key = packetKey;
                return CompletionOutcome::Packet;
            }
            return ::GetLastError() == WAIT_TIMEOUT ? CompletionOutcome::TimedOut : CompletionOutcome::Failed;
        }
        // A read's packet, whether the read succeeded or failed: either way the
        // socket has something to tell its reader. Only a detached socket's
        // packet is dropped, and the wait goes on for the time that is left.
        if (Retire(port, reinterpret_cast<ReadArm*>(overlapped), key)) return CompletionOutcome::Packet;
        if (!unlimited) {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= deadline) return CompletionOutcome::TimedOut;
            wait = static_cast<DWORD>(deadline - now);
        }
    }
}

}  // namespace Platform
