/// @file
/// Library-wide hooks of the network library: the error handler, the memory
/// functions and the thread starter, and the codes of its failure reports.
/// Each works without set-up; install your own before the first connection
/// is made.
#pragma once

#include <cstdint>

#include <OstrilanDriverAPI/Export.h>

/// The network library under OstrilanRemoteDriver; its hooks and report codes are public.
namespace Network {

/// The codes that the network library's reports carry, one per kind of
/// failure. The error handler receives them as int.
enum ErrorCode : int {
    ErrorHandlerReplaced = 2,           ///< SetErrorHandler: the handler receiving this is being replaced
    AllocationFailed = 3,               ///< the allocation function gave null
    NullBindAddress = 4,                ///< a listener was asked to bind to a null address
    SocketWaitFailed = 5,               ///< waiting for a socket to become ready failed
    SendFailed = 6,                     ///< sending on a connection failed
    ReceiveFailed = 7,                  ///< receiving failed, or a message of a type nobody awaits was skipped
    ReceiveBufferAllocationFailed = 8,  ///< no memory for a received payload: the message was skipped
    HostResolutionFailed = 9,           ///< Connect could not resolve the service's host
    SocketCreationFailed = 10,          ///< Connect could not open a socket
    ConnectFailed = 11,                 ///< Connect could not start the connection (refused)
    ThreadStartFailed = 12,             ///< a connection pool could not start a worker thread
    CompletionPortFailed = 13,          ///< a connection pool could not create its completion port
    BindAddressResolutionFailed = 14,   ///< a listener could not resolve the address to bind to
    RequestTimedOut = 15,               ///< a request of the client got no answer within its deadline
};

/// The enumerator's name of `code` ("SendFailed" for 6), or null for a code
/// the library never reports.
OSTRILAN_API const char* ErrorCodeName(int code);

/// Receives every failure of the network library once: the reporting object
/// (or null), a one-line text without line end, and the error code (one of
/// ErrorCode, 2 to 15).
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
/// overwritten" with ErrorHandlerReplaced (2). A null handler installs the
/// silent default.
OSTRILAN_API void SetErrorHandler(ErrorHandler handler);

/// Installs the allocation and release functions as a pair. A pair with a
/// null member is refused and the installed pair stays. The default pair is
/// malloc and free.
///
/// They serve the memory that the library allocates for itself: each link
/// (its connection, the count of objects sharing it, its registered
/// serializers and handlers), received payloads, the storage a connection
/// writes serialized requests into, the answers of GetMeasure and GetSample
/// while they are decoded, and the drivers and answers of the C interface
/// (ostrilan.h) until their ostrilan_*_free. The release function is only
/// ever given addresses that the allocation function gave. A null from the
/// allocation function is reported with AllocationFailed (3) and fails the
/// step that needed the memory; a request of the class whose send storage
/// cannot be had throws std::bad_alloc (the C interface returns OSTRILAN_NO_MEMORY).
///
/// Standard containers never reach them: the texts, vectors and maps that
/// requests take from and hand to the application, and those inside the
/// library, use the C++ runtime's operator new and delete, the same ones on
/// either side of the library boundary (on Windows, where the DLL carries a
/// runtime of its own, see docs/windows.md). So the functions need not
/// resemble malloc. Install them before the first connection is made and
/// keep them while any connection exists.
OSTRILAN_API void SetMemoryFunctions(AllocateFunction allocate, ReleaseFunction release);

/// Installs the thread starter; null installs the default starter again.
OSTRILAN_API void SetThreadStarter(ThreadStarter starter);

}  // namespace Network
