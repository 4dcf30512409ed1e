// The storage that a write-mode ByteBuffer writes into. Its allocator is a
// pair of plain functions chosen by whoever makes the storage, so that a
// layer above can have storage it keeps served by its own memory functions
// without this layer knowing them. A default-made allocator uses the C++
// runtime's operator new and delete, as any standard container does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

template <typename T>
class StorageAllocator {
public:
    using value_type = T;
    /// A byte count in, an address or null out.
    using AllocateFunction = void* (*)(std::uint64_t size);
    /// Takes back an address that the paired AllocateFunction gave.
    using ReleaseFunction = void (*)(void* address);

    // The pair travels with the storage, so a block always goes back to the functions that gave it,
    // whichever vector holds it by then.
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    /// The C++ runtime's operator new and delete.
    StorageAllocator() noexcept = default;
    /// The given pair; both must be set.
    StorageAllocator(AllocateFunction allocateFunction, ReleaseFunction releaseFunction) noexcept
        : allocate_(allocateFunction), release_(releaseFunction) {}
    template <typename U>
    StorageAllocator(const StorageAllocator<U>& other) noexcept
        : allocate_(other.allocate_), release_(other.release_) {}

    /// Throws std::bad_alloc when the allocation function gives null.
    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (allocate_ == nullptr) return static_cast<T*>(::operator new(bytes));
        void* address = allocate_(bytes);
        if (address == nullptr) throw std::bad_alloc();
        return static_cast<T*>(address);
    }

    void deallocate(T* address, std::size_t) noexcept {
        if (release_ == nullptr) {
            ::operator delete(address);
        } else {
            release_(address);
        }
    }

    template <typename U>
    bool operator==(const StorageAllocator<U>& other) const noexcept {
        return allocate_ == other.allocate_ && release_ == other.release_;
    }
    template <typename U>
    bool operator!=(const StorageAllocator<U>& other) const noexcept {
        return !(*this == other);
    }

private:
    template <typename U>
    friend class StorageAllocator;

    AllocateFunction allocate_ = nullptr;
    ReleaseFunction release_ = nullptr;
};

/// The bytes of a write-mode buffer, kept from one message to the next by its owner.
using ByteStorage = std::vector<unsigned char, StorageAllocator<unsigned char>>;
