// ByteBuffer: the symmetric serialization buffer. A buffer is made either for
// writing (encoding a message before it is sent) or for reading (decoding a
// received payload). Every typed transfer `buffer & value` appends the value
// in write mode and overwrites it with the next bytes in read mode, so one
// serializer function per message serves both directions.
//
// Encoding: no alignment, padding or tags; numbers little-endian in their own
// width; every text and container is preceded by an unsigned 32-bit count;
// map entries in ascending key order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <OstrilanDriverAPI/ByteBufferException.h>

#include "ByteBuffer/ByteStorage.h"

/// The fewest bytes one encoded value of T can take. A count read from a
/// payload is checked against it before anything is sized, so a count that
/// the remaining bytes cannot hold fails at once. Records specialize it.
template <typename T>
struct MinimumEncodedSize {
    static constexpr std::size_t value = std::is_arithmetic_v<T> ? sizeof(T) : 1;
};
template <typename Char, typename Traits, typename Allocator>
struct MinimumEncodedSize<std::basic_string<Char, Traits, Allocator>> {
    static constexpr std::size_t value = 4;
};
template <typename T, typename Allocator>
struct MinimumEncodedSize<std::vector<T, Allocator>> {
    static constexpr std::size_t value = 4;
};
template <typename Key, typename Value, typename Compare, typename Allocator>
struct MinimumEncodedSize<std::map<Key, Value, Compare, Allocator>> {
    static constexpr std::size_t value = 4;
};

class ByteBuffer {
public:
    /// Tag of the constructor that reads the caller's bytes without copying them.
    struct InPlace {};

    /// An empty buffer in the given mode with `capacity` bytes reserved.
    ByteBuffer(std::size_t capacity, bool writing);
    /// A buffer holding a copy of the `length` bytes at `data`; reads start at the first of them.
    ByteBuffer(const void* data, std::size_t length, bool writing);
    /// A read-mode buffer over the `length` bytes at `data`, which must stay alive and unchanged meanwhile.
    ByteBuffer(InPlace, const void* data, std::size_t length);
    /// An empty write-mode buffer that writes into `reused`, whose allocation and allocator it keeps;
    /// its old bytes are not part of the buffer. Hand the storage back with ReleaseStorage for the
    /// next message.
    explicit ByteBuffer(ByteStorage&& reused);

    // An in-place view, or one into the buffer's own storage, must not be shared by a copy.
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    /// True for a write-mode buffer.
    bool IsWriting() const { return writeMode; }
    /// The bytes held: written so far, or all the bytes being read (not only the unread ones).
    std::size_t Size() const { return writeMode ? writePosition : readSize; }
    /// The first byte held, valid until the next write; null when no bytes are held.
    unsigned char* Data();
    /// Index of the next byte a read takes.
    std::size_t ReadPosition() const { return readPosition; }
    /// Moves the storage out, allocation and allocator and all, leaving the buffer empty; only the
    /// first Size() bytes of it are the buffer's. For reuse by a later write-mode buffer.
    ByteStorage ReleaseStorage();

    /// Appends `length` bytes from `data` (write mode) or copies the next `length` bytes to `data` (read mode).
    /// Throws ByteBufferException in read mode when fewer bytes remain; nothing is copied then.
    void Transfer(void* data, std::size_t length);

    /// Typed transfers: write or read one value in its encoding; they return the buffer for chaining.
    ByteBuffer& operator&(unsigned char& value);
    ByteBuffer& operator&(bool& value);
    ByteBuffer& operator&(int& value);
    ByteBuffer& operator&(unsigned int& value);
    ByteBuffer& operator&(float& value);
    ByteBuffer& operator&(double& value);
    ByteBuffer& operator&(std::int64_t& value);
    ByteBuffer& operator&(std::uint64_t& value);
    ByteBuffer& operator&(std::string& value);
    ByteBuffer& operator&(std::u32string& value);

    /// A count, then every element through its own typed transfer (bytes in one piece).
    template <typename T, typename Allocator>
    ByteBuffer& operator&(std::vector<T, Allocator>& values);

    /// A count, then every entry as key and value in ascending key order. A read inserts into the
    /// map as it stands; a key already present keeps its present value.
    template <typename Key, typename Value, typename Compare, typename Allocator>
    ByteBuffer& operator&(std::map<Key, Value, Compare, Allocator>& entries);

    /// Catches every type without a transfer of its own, so that misuse fails at compile time.
    template <typename T>
    ByteBuffer& operator&(T& value);

private:
    template <typename T>
    struct Unsupported : std::false_type {};

    // The other spelling of a 64-bit integer (long long where std::int64_t is long, and back).
    template <typename T>
    static constexpr bool isOtherEightByteInteger =
        std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) == 8 && !std::is_same_v<T, std::int64_t> &&
        !std::is_same_v<T, std::uint64_t>;

    /// Writes `count` (write mode) or reads a count and checks that the remaining bytes can hold that
    /// many elements of at least `minimumElementSize` bytes (read mode). Returns the count.
    std::size_t TransferCount(std::size_t count, std::size_t minimumElementSize);
    /// Grows the storage by `length` bytes and returns where they start.
    unsigned char* Append(std::size_t length);
    /// Consumes the next `length` bytes and returns where they start; throws when fewer remain.
    const unsigned char* Take(std::size_t length);
    [[noreturn]] void ThrowShortRead(std::size_t length) const;

    template <typename UInt>
    void TransferUnsigned(UInt& value);

    /// A number of 4 or 8 bytes in its little-endian encoding: on a
    /// little-endian machine that is its own bytes, copied in one step.
    template <typename Number>
    void TransferFixed(Number& value);

    bool writeMode;
    std::size_t readPosition;
    // Write mode: the bytes written so far. The storage may be longer: it grows ahead of the
    // writes, and reused storage keeps its length, so bytes are not zeroed before each copy.
    std::size_t writePosition;
    // Its allocator is the runtime's unless the buffer was made over reused storage.
    ByteStorage storage;
    // Read mode: the bytes being read, either storage's own or the caller's for an in-place buffer.
    const unsigned char* readData;
    std::size_t readSize;
};

template <typename Number>
inline void ByteBuffer::TransferFixed(Number& value) {
    static_assert(std::is_arithmetic_v<Number> && (sizeof(Number) == 4 || sizeof(Number) == 8),
                  "numbers travel in 4 or 8 bytes");
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (writeMode) {
        std::memcpy(Append(sizeof(Number)), &value, sizeof(Number));
        return;
    }
    // Compared as a difference: readPosition + size could wrap.
    if (sizeof(Number) > readSize - readPosition) ThrowShortRead(sizeof(Number));
    std::memcpy(&value, readData + readPosition, sizeof(Number));
    readPosition += sizeof(Number);
#else
    using UInt = std::conditional_t<sizeof(Number) == 4, std::uint32_t, std::uint64_t>;
    UInt bits;
    std::memcpy(&bits, &value, sizeof bits);
    TransferUnsigned(bits);
    if (!writeMode) std::memcpy(&value, &bits, sizeof bits);
#endif
}

inline ByteBuffer& ByteBuffer::operator&(int& value) {
    TransferFixed(value);
    return *this;
}

inline ByteBuffer& ByteBuffer::operator&(unsigned int& value) {
    TransferFixed(value);
    return *this;
}

inline ByteBuffer& ByteBuffer::operator&(float& value) {
    TransferFixed(value);
    return *this;
}

inline ByteBuffer& ByteBuffer::operator&(double& value) {
    TransferFixed(value);
    return *this;
}

inline ByteBuffer& ByteBuffer::operator&(std::int64_t& value) {
    TransferFixed(value);
    return *this;
}

inline ByteBuffer& ByteBuffer::operator&(std::uint64_t& value) {
    TransferFixed(value);
    return *this;
}

// clang-format reads a statement such as `buffer & field;` as a declaration and would print `buffer& field;`.
// clang-format off

template <typename T, typename Allocator>
ByteBuffer& ByteBuffer::operator&(std::vector<T, Allocator>& values) {
    static_assert(!std::is_same_v<T, bool>,
                  "ByteBuffer: std::vector<bool> has no typed transfer; use std::vector<unsigned char>");
    const std::size_t count = TransferCount(values.size(), MinimumEncodedSize<T>::value);
    if constexpr (std::is_same_v<T, unsigned char>) {
        // Same bytes as one transfer per element, in a single copy; a read
        // copies straight into the vector without filling it with zeros first.
        if (writeMode) {
            Transfer(values.data(), count);
        } else {
            const unsigned char* bytes = Take(count);
            values.assign(bytes, bytes + count);
        }
    } else {
        if (!writeMode) {
            values.resize(count);
        }
        for (T& value : values) {
            *this & value;
        }
    }
    return *this;
}

template <typename Key, typename Value, typename Compare, typename Allocator>
ByteBuffer& ByteBuffer::operator&(std::map<Key, Value, Compare, Allocator>& entries) {
    const std::size_t count =
        TransferCount(entries.size(), MinimumEncodedSize<Key>::value + MinimumEncodedSize<Value>::value);
    if (writeMode) {
        for (auto& entry : entries) {
            // Map keys are const; writing only reads, so a copy serves.
            Key key = entry.first;
            *this & key & entry.second;
        }
        return *this;
    }
    for (std::size_t index = 0; index < count; ++index) {
        Key key{};
        Value value{};
        *this & key & value;
        entries.emplace(std::move(key), std::move(value));
    }
    return *this;
}

template <typename T>
ByteBuffer& ByteBuffer::operator&(T& value) {
    if constexpr (isOtherEightByteInteger<T>) {
        using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
        Wide wide = static_cast<Wide>(value);
        *this & wide;
        value = static_cast<T>(wide);
    } else {
        static_assert(!std::is_const_v<T>,
                      "ByteBuffer: a typed transfer needs a non-const value, since a read overwrites it");
        static_assert(std::is_const_v<T> || Unsupported<T>::value,
                      "ByteBuffer: no typed transfer for this type; declare ByteBuffer& operator&(ByteBuffer&, T&) "
                      "before the transfer that uses it (the records' overloads are in Messages/RecordSerialization.h)");
    }
    return *this;
}
// clang-format on
