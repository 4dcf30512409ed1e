// The module's own global allocation operators: every container and object
// of the library takes its memory from Allocate. They are linked into the
// shared library only and stay local to it (a linker version script hides
// them on ELF; Windows exports nothing undeclared), so the application's own
// new and delete stay its own.
#include <new>

#include "Network/Memory.h"

namespace {

// A container must never be handed null: after Allocate's code-3 report the
// throwing forms raise std::bad_alloc.
void* AllocateOrThrow(std::size_t size) {
    void* address = Network::Allocate(size);
    if (address == nullptr) throw std::bad_alloc();
    return address;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Network::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Network::Allocate(size); }
void operator delete(void* address) noexcept { Network::Release(address); }
void operator delete[](void* address) noexcept { Network::Release(address); }
void operator delete(void* address, std::size_t) noexcept { Network::Release(address); }
void operator delete[](void* address, std::size_t) noexcept { Network::Release(address); }
void operator delete(void* address, const std::nothrow_t&) noexcept { Network::Release(address); }
void operator delete[](void* address, const std::nothrow_t&) noexcept { Network::Release(address); }
