/*
 * Formats error reports for one installed handler, turns system error codes into text and starts
 * the socket library once. The handler and the text buffer are shared by the whole process.
 */
#include "Network/Diagnostics.h"

#include <cstdarg>
#include <cstdio>

#include "Platform/Platform.h"

namespace Network {
namespace {

void SilentHandler(void*, const char*, int) {}

ErrorHandler installedHandler = &SilentHandler;
char systemErrorText[1024] = {};

}  // namespace

void SetErrorHandler(ErrorHandler handler) {
    // The outgoing handler gets this notice; on the first call that is SilentHandler, which drops
    // it.
    installedHandler(nullptr, "Error handler already set! Previous error handler will be overwritten", 2);
    // The handler is called without a test for null, so null means the
    // silent default.
    installedHandler = handler != nullptr ? handler : &SilentHandler;
}

void ReportError(void* source, int code, const char* format, ...) {
    char messageBuffer[512] = {};
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to 511 characters plus the terminator.
    std::vsnprintf(messageBuffer, sizeof messageBuffer, format, arguments);
    va_end(arguments);
    installedHandler(source, messageBuffer, code);
}

const char* GetSystemErrorText(std::uint32_t errorCode) {
    Platform::FormatSystemError(errorCode, systemErrorText, sizeof systemErrorText);
    // The next call overwrites the returned text.
    return systemErrorText;
}

void InitializeSockets() {
    static bool socketsStarted = false;
    if (socketsStarted) return;
    Platform::StartSocketLibrary();
    socketsStarted = true;
}

}  // namespace Network
