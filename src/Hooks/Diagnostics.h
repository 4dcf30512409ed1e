// The process-wide error handler and the formatting in front of it.
#pragma once

#include <cstdint>

#include <OstrilanDriverAPI/Hooks.h>

// gnu_printf checks %zu even where the C runtime's own printf does not know
// it (mingw's C99 formatting); clang knows only the plain form.
#if defined(__clang__)
#define OSTRILAN_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#elif defined(__GNUC__)
#define OSTRILAN_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define OSTRILAN_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

namespace Network {

/// Formats `format` printf-style (at most 511 characters; a longer text is
/// cut there) and hands it with `code` and `source` to the error handler.
void ReportError(void* source, int code, const char* format, ...) OSTRILAN_PRINTF_FORMAT(3, 4);

/// The handler installed now (the silent default when none was).
ErrorHandler CurrentErrorHandler();

/// The system's one-line text for `errorCode`, in a buffer shared by the whole
/// process: valid until the next call on any thread.
const char* GetSystemErrorText(std::uint32_t errorCode);

/// Starts the platform socket library once per process.
void InitializeSockets();

/// Runs `procedure(argument)` on a thread made by the installed starter.
std::uint64_t StartThread(ThreadProcedure procedure, void* argument);

}  // namespace Network
