// Time, error texts, threads and handle counting on Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <process.h>

#include <cstdio>
#include <cstring>

#include "../Platform.h"

namespace Platform {

std::uint32_t LastSystemError() { return ::GetLastError(); }

void FormatSystemError(std::uint32_t code, char* buffer, std::size_t size) {
    if (size == 0) return;
    // The system allocates the text, so a message longer than `buffer` is cut
    // rather than refused. FORMAT_MESSAGE_MAX_WIDTH_MASK turns the table's
    // line breaks into blanks, which leaves the text on one line.
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                          nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                          reinterpret_cast<char*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        // No text in the message table: the number is still worth showing.
        std::snprintf(buffer, size, "system error %lu", static_cast<unsigned long>(code));
        return;
    }
    std::size_t end = length < size - 1 ? length : size - 1;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    std::memcpy(buffer, text, end);
    buffer[end] = '\0';
    ::LocalFree(text);
}

namespace {

// The performance counter, not the tick count: the tick count advances in
// steps of the timer interrupt (about 16 ms under wine, 15.6 ms on many
// Windows machines), so a 20 ms wait could read as 16 ms or as 32 ms.
std::uint64_t CounterFrequency() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER value;
        ::QueryPerformanceFrequency(&value);  // never fails since Windows XP
        return static_cast<std::uint64_t>(value.QuadPart);
    }();
    return frequency;
}

}  // namespace

std::uint64_t MonotonicMilliseconds() {
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    const std::uint64_t ticks = static_cast<std::uint64_t>(counter.QuadPart);
    const std::uint64_t frequency = CounterFrequency();
    // In two parts, so that ticks * 1000 cannot overflow.
    return ticks / frequency * 1000u + ticks % frequency * 1000u / frequency;
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    // Sleep counts in timer ticks and may end up to one tick early: the rest
    // is slept again until the clock says the whole wait has passed.
    const std::uint64_t until = MonotonicMilliseconds() + milliseconds;
    for (std::uint64_t now = MonotonicMilliseconds(); now < until; now = MonotonicMilliseconds())
        ::Sleep(static_cast<DWORD>(until - now));
}

std::uint64_t StartThread(unsigned (*procedure)(void*), void* argument) {
    // On x86-64 there is one calling convention, so the procedure already has
    // the form _beginthreadex expects.
    const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, procedure, argument, 0, nullptr);
    if (handle == 0) return 0;
    // Nobody joins or closes the thread, so its handle is closed here, which
    // keeps a finished thread from pinning its kernel object. The value handed
    // out only tells success: the thread id, which is never 0.
    const DWORD id = ::GetThreadId(reinterpret_cast<HANDLE>(handle));
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    return id != 0 ? id : 1;
}

namespace {

// Handle values are multiples of 4, handed out lowest free first; past the
// last handle in use a long run of values is free.
constexpr ULONG_PTR HandleStep = 4;
constexpr unsigned FreeRunThatEndsTheTable = 4096;

// Counts the values of the process's handle table that name an open handle.
// Each probe asks about this process's own table only. (Asking the system
// for its whole handle table instead can bring down the wine server while
// other processes start and end.)
std::size_t ProbeOwnHandles() {
    std::size_t count = 0;
    unsigned freeRun = 0;
    for (ULONG_PTR value = HandleStep; freeRun < FreeRunThatEndsTheTable; value += HandleStep) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
            freeRun = 0;
        } else {
            ++freeRun;
        }
    }
    return count;
}

}  // namespace

std::size_t CountOpenHandles() {
    DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count != 0) return count;
    // A live process always holds handles, so 0 means the call is not really
    // implemented (as under wine): probing the handle values still tells.
    return ProbeOwnHandles();
}

}  // namespace Platform
