// Starting the driver service on Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "../Platform.h"

namespace Platform {
namespace {

// Why the start failed; never 0, which would read as no failure.
std::uint32_t StartFailure() {
    const DWORD error = ::GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

}  // namespace

bool StartProcessFromCurrentDirectory(const char* fileName, StartedProcess& started, std::uint32_t& failure) {
    // ".\\" names the current directory outright for a bare name, as "./"
    // does on POSIX; a name with a drive or directory part already says where.
    bool hasDirectory = false;
    for (const char* c = fileName; *c != '\0'; ++c) hasDirectory = hasDirectory || *c == '\\' || *c == '/' || *c == ':';
    wchar_t applicationName[MAX_PATH] = L".\\";
    const int prefixLength = hasDirectory ? 0 : 2;
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, fileName, -1, applicationName + prefixLength,
                              MAX_PATH - prefixLength) == 0) {
        failure = StartFailure();  // not UTF-8, or too long for MAX_PATH
        return false;
    }

    STARTUPINFOW startInfo;
    ::ZeroMemory(&startInfo, sizeof startInfo);
    startInfo.cb = sizeof startInfo;
    PROCESS_INFORMATION processInfo;
    ::ZeroMemory(&processInfo, sizeof processInfo);
    // An application name is never looked up on the PATH; without a command
    // line the program gets its own name as its only argument. No handle is
    // inherited, so the service holds none of the caller's sockets; a console
    // program shares the caller's console but gets none of its redirected
    // standard streams. (Wine does hand those on: there a service that
    // outlives its starter keeps the starter's output pipe open.)
    // A process group of its own: a Ctrl-C at the console reaches every
    // process of the console's group, and would end the service that other
    // applications share with the one interrupted (the new group ignores
    // Ctrl-C; under wine it also gets a Unix session of its own, out of
    // reach of the terminal's SIGINT).
    constexpr DWORD creationFlags = CREATE_NEW_PROCESS_GROUP;
    if (!::CreateProcessW(applicationName, nullptr, nullptr, nullptr, FALSE, creationFlags, nullptr, nullptr,
                          &startInfo, &processInfo)) {
        failure = StartFailure();
        return false;
    }
    started.thread = reinterpret_cast<ProcessHandle>(processInfo.hThread);
    started.process = reinterpret_cast<ProcessHandle>(processInfo.hProcess);
    return true;
}

void CloseProcessHandle(ProcessHandle handle) {
    if (handle != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace Platform
