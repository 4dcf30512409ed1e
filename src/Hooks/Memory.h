// The memory of the library's own objects. Everything the library allocates
// for itself goes through Allocate and Release, which call the functions
// installed with SetMemoryFunctions: connections, listeners, registry
// wrappers, worker parameters, the link's share count, received payloads,
// the connection's kept send storage, the answers of the measurement
// requests, and the C interface's drivers and answers. Standard containers
// (texts, vectors and maps, the records handed to the application among
// them) keep the C++ runtime's operator new and delete and never reach the
// installed functions; nor do the platform layer's own objects. A block from
// one never goes back to the other.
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
