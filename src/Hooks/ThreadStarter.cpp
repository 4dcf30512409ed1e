/*
 * Threads come from one process-wide function pointer that starts out at the platform's own
 * starter.
 */
#include <OstrilanDriverAPI/Hooks.h>

#include "Hooks/Diagnostics.h"
#include "Platform/Platform.h"

namespace Network {
namespace {

std::uint64_t DefaultThreadStarter(ThreadProcedure procedure, void* argument) {
    return Platform::StartThread(procedure, argument);
}

ThreadStarter installedStarter = &DefaultThreadStarter;

}  // namespace

void SetThreadStarter(ThreadStarter starter) {
    // StartThread calls the pointer without testing it, so null brings the default back.
    installedStarter = starter != nullptr ? starter : &DefaultThreadStarter;
}

std::uint64_t StartThread(ThreadProcedure procedure, void* argument) { return installedStarter(procedure, argument); }

}  // namespace Network
