#include "Network/Memory.h"

#include <cstdlib>

#include "Network/Diagnostics.h"

namespace Network {
namespace {

void* DefaultAllocate(std::uint64_t size) { return std::malloc(static_cast<std::size_t>(size)); }
void DefaultRelease(void* address) { std::free(address); }

AllocateFunction installedAllocate = &DefaultAllocate;
ReleaseFunction installedRelease = &DefaultRelease;

}  // namespace

void* Allocate(std::uint64_t size) {
    // A zero-byte request still gets a unique address, so that a null result
    // always means failure.
    void* address = installedAllocate(size == 0 ? 1 : size);
    if (address == nullptr) {
        ReportError(nullptr, AllocationFailed,
                    "Memory allocation failed. Can't allocate %zu bytes. Network library can work unstable",
                    static_cast<std::size_t>(size));
    }
    return address;
}

void Release(void* address) {
    if (address != nullptr) installedRelease(address);
}

void SetMemoryFunctions(AllocateFunction allocate, ReleaseFunction release) {
    // Memory from one allocator must go back to the same one: a partial pair
    // is refused.
    if (allocate == nullptr || release == nullptr) return;
    installedAllocate = allocate;
    installedRelease = release;
}

}  // namespace Network
