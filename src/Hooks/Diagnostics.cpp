#include "Hooks/Diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "Platform/Platform.h"

namespace Network {
namespace {

void SilentHandler(void*, const char*, int) {}

// Atomic, since reports arrive on any thread while a handler may be installed.
std::atomic<ErrorHandler> installedHandler{&SilentHandler};
char systemErrorText[1024] = {};

}  // namespace

void SetErrorHandler(ErrorHandler handler) {
    installedHandler.load()(nullptr, "Error handler already set! Previous error handler will be overwritten",
                            ErrorHandlerReplaced);
    // The handler is called without a test for null, so null means the
    // silent default.
    installedHandler.store(handler != nullptr ? handler : &SilentHandler);
}

ErrorHandler CurrentErrorHandler() { return installedHandler.load(); }

const char* ErrorCodeName(int code) {
    // Indexed by code - ErrorHandlerReplaced, in the enumeration's order.
    static const char* const names[] = {
        "ErrorHandlerReplaced",
        "AllocationFailed",
        "NullBindAddress",
        "SocketWaitFailed",
        "SendFailed",
        "ReceiveFailed",
        "ReceiveBufferAllocationFailed",
        "HostResolutionFailed",
        "SocketCreationFailed",
        "ConnectFailed",
        "ThreadStartFailed",
        "CompletionPortFailed",
        "BindAddressResolutionFailed",
        "RequestTimedOut",
    };
    static_assert(sizeof names / sizeof names[0] == RequestTimedOut - ErrorHandlerReplaced + 1, "one name per code");
    if (code < ErrorHandlerReplaced || code > RequestTimedOut) return nullptr;
    return names[code - ErrorHandlerReplaced];
}

void ReportError(void* source, int code, const char* format, ...) {
    char messageBuffer[512] = {};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(messageBuffer, sizeof messageBuffer, format, arguments);
    va_end(arguments);
    installedHandler.load()(source, messageBuffer, code);
}

const char* GetSystemErrorText(std::uint32_t errorCode) {
    Platform::FormatSystemError(errorCode, systemErrorText, sizeof systemErrorText);
    return systemErrorText;
}

void InitializeSockets() {
    // Once per process, also when the first connections are made on several
    // threads at once.
    static const bool socketsStarted = (Platform::StartSocketLibrary(), true);
    (void)socketsStarted;
}

}  // namespace Network
