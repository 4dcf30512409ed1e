#include "Hooks/Memory.h"

#include <atomic>
#include <cstdlib>

#include "Hooks/Diagnostics.h"

namespace Network {
namespace {

void* DefaultAllocate(std::uint64_t size) { return std::malloc(static_cast<std::size_t>(size)); }
void DefaultRelease(void* address) { std::free(address); }

// Atomic, so that installing the pair while other threads allocate is no
// data race; the pair must still be installed before the first connection,
// since a block must go back to the function pair that gave it.
std::atomic<AllocateFunction> installedAllocate{&DefaultAllocate};
std::atomic<ReleaseFunction> installedRelease{&DefaultRelease};

}  // namespace

void* Allocate(std::uint64_t size) {
    // A zero-byte request still gets a unique address, so that a null result
    // always means failure.
    void* address = installedAllocate.load()(size == 0 ? 1 : size);
    if (address == nullptr) {
        ReportError(nullptr, AllocationFailed,
                    "Memory allocation failed. Can't allocate %zu bytes. Network library can work unstable",
                    static_cast<std::size_t>(size));
    }
    return address;
}

void Release(void* address) {
    if (address != nullptr) installedRelease.load()(address);
}

void SetMemoryFunctions(AllocateFunction allocate, ReleaseFunction release) {
    // Memory from one allocator must go back to the same one: a partial pair
    // is refused.
    if (allocate == nullptr || release == nullptr) return;
    installedAllocate.store(allocate);
    installedRelease.store(release);
}

}  // namespace Network
