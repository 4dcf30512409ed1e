// Library-wide hooks of the network library: the error handler, the memory
// functions and the thread starter. Each works without set-up; install your
// own before the first connection is made.
#pragma once

#include <cstdint>

#include <OstrilanDriverAPI/Export.h>

namespace Network {

/// Receives every failure of the network library once: the reporting object
/// (or null), a one-line text without line end, and the error code (2 to 14).
using ErrorHandler = void (*)(void* source, const char* text, int code);

/// Allocation function: a byte count in, an address or null out.
using AllocateFunction = void* (*)(std::uint64_t size);

/// Release function for addresses that the allocation function gave.
using ReleaseFunction = void (*)(void* address);

/// A thread procedure as the thread starter runs it.
using ThreadProcedure = unsigned (*)(void* argument);

/// Starts `procedure(argument)` on a new thread; returns the thread's handle,
/// or 0 when no thread could be started.
using ThreadStarter = std::uint64_t (*)(ThreadProcedure procedure, void* argument);

/// Installs the process-wide error handler. The handler being replaced first
/// receives "Error handler already set! Previous error handler will be
/// overwritten" with code 2. A null handler installs the silent default.
OSTRILAN_API void SetErrorHandler(ErrorHandler handler);

/// Installs the allocation and release functions as a pair. A pair with a
/// null member is refused and the installed pair stays.
///
/// They serve every allocation the library makes, its standard containers
/// included. The texts, vectors and maps that the requests hand to the
/// application (and the caller's old contents they replace) are therefore
/// allocated on one side of the library boundary and freed on the other:
/// install functions whose memory the C runtime's malloc and free can take
/// over and back (for example counting or failing wrappers around them).
OSTRILAN_API void SetMemoryFunctions(AllocateFunction allocate, ReleaseFunction release);

/// Installs the thread starter; null installs the default starter again.
OSTRILAN_API void SetThreadStarter(ThreadStarter starter);

}  // namespace Network
