// The network library's allocation: every dynamic allocation of the module
// goes through Allocate and Release, which call the installed functions.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include <OstrilanDriverAPI/Hooks.h>

namespace Network {

/// Calls the installed allocation function. On failure reports code 3 with
/// the byte count and returns null; never throws.
void* Allocate(std::uint64_t size);

/// Calls the installed release function; null is ignored.
void Release(void* address);

/// Constructs a T in memory from Allocate; null (after the code-3 report)
/// when no memory is to be had. The library's own objects are made this way.
template <class T, class... Args>
T* New(Args&&... args) {
    void* memory = Allocate(sizeof(T));
    if (memory == nullptr) return nullptr;
    return ::new (memory) T(std::forward<Args>(args)...);
}

/// Destroys an object made by New and releases its memory.
template <class T>
void Delete(T* object) {
    if (object == nullptr) return;
    object->~T();
    Release(object);
}

}  // namespace Network
