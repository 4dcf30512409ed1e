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
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
            FORMAT_MESSAGE_MAX_WIDTH_MASK,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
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

std::uint64_t MonotonicMilliseconds() { return ::GetTickCount64(); }

void SleepMilliseconds(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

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

// The system-wide handle table as NtQuerySystemInformation returns it for
// its class 64 (extended handle information).
struct HandleTableEntry {
    void* object;
    ULONG_PTR processId;
    ULONG_PTR handleValue;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG handleAttributes;
    ULONG reserved;
};
struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleTableEntry entries[1];
};
using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
constexpr ULONG ExtendedHandleInformation = 64;
constexpr LONG InfoLengthMismatch = static_cast<LONG>(0xC0000004);

// Counts this process's entries of the system's handle table. The buffer
// comes from the process heap, not from the library's memory functions, so
// that counting handles never shows in the allocation counts it is meant to
// sit beside.
std::size_t CountOwnHandleTableEntries() {
    const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return 0;
    const HANDLE heap = ::GetProcessHeap();
    for (ULONG size = 1u << 16; size <= (1u << 28); size *= 2) {
        auto* table = static_cast<HandleTable*>(::HeapAlloc(heap, 0, size));
        if (table == nullptr) return 0;
        ULONG length = 0;
        const LONG status = query(ExtendedHandleInformation, table, size, &length);
        std::size_t count = 0;
        if (status >= 0) {
            const ULONG_PTR self = ::GetCurrentProcessId();
            for (ULONG_PTR i = 0; i < table->count; ++i) {
                if (table->entries[i].processId == self) ++count;
            }
        }
        ::HeapFree(heap, 0, table);
        if (status >= 0) return count;
        if (status != InfoLengthMismatch) return 0;
    }
    return 0;
}

}  // namespace

std::size_t CountOpenHandles() {
    DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count != 0) return count;
    // A live process always holds handles, so 0 means the call is not really
    // implemented (as under wine): the system's handle table still tells.
    return CountOwnHandleTableEntries();
}

}  // namespace Platform
