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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <OstrilanDriverAPI/ByteBufferException.h>

#include "ByteBuffer/ByteSource.h"
#include "ByteBuffer/ByteStorage.h"
#include "ByteBuffer/SpareByteBlocks.h"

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
    /// A read-mode buffer over the message that `source` gives (see ByteSource::Stream), read while
    /// it arrives: the buffer is a cursor over the source's view. Memory follows the bytes that
    /// arrive: a count that promises more than has arrived sizes its container step by step. A
    /// read past the message's end, or past the bytes the source could give, throws
    /// ByteBufferException; the unread rest of the message is left in the source.
    explicit ByteBuffer(ByteSource& source);

    // An in-place view, or one into the buffer's own storage, must not be shared by a copy.
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    /// True for a write-mode buffer.
    bool IsWriting() const { return writeMode; }
    /// The bytes held: written so far, or all the bytes being read (not only the unread ones).
    std::size_t Size() const { return writeMode ? writePosition : source->Length(); }
    /// The first byte held, valid until the next write; null when no bytes are held. A streaming
    /// buffer holds only its source's view.
    unsigned char* Data();
    /// Index of the next byte a read takes.
    std::size_t ReadPosition() const { return source->Before() + readPosition; }
    /// Bytes of the message that no read has taken yet.
    std::size_t Remaining() const { return readSize - readPosition + source->Unarrived(); }
    /// Bytes of a streaming message that its source has not given yet: what is left of it in the
    /// stream when a read failed or the message was read before its end.
    std::size_t Unarrived() const { return source->Unarrived(); }
    /// Moves the storage out, allocation and allocator and all, leaving the buffer empty; only the
    /// first Size() bytes of it are the buffer's. For reuse by a later write-mode buffer.
    ByteStorage ReleaseStorage();

    /// Appends `length` bytes from `data` (write mode) or copies the next `length` bytes to `data` (read mode).
    /// Throws ByteBufferException in read mode when fewer bytes remain; nothing is copied then.
    /// Inline: a read of bytes at hand is one copy.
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

    /// Consecutive values of one byte (unsigned char, bool) or of 4 or 8 bytes (numbers), each as its
    /// own typed transfer would: the same bytes and the same failures, but when all of them are at
    /// hand, one bounds check and one move of the cursor for the lot. For the fixed part of a record.
    template <typename... Values>
    ByteBuffer& Fixed(Values&... values);

    /// A count, then every element through its own typed transfer (bytes in one piece).
    template <typename T, typename Allocator>
    ByteBuffer& operator&(std::vector<T, Allocator>& values);

    /// A count, then every entry as key and value in ascending key order. A read inserts into the
    /// map as it stands; a key already present keeps its present value.
    template <typename Key, typename Value, typename Compare, typename Allocator>
    ByteBuffer& operator&(std::map<Key, Value, Compare, Allocator>& entries);

    /// Read mode: reads a count and checks that the remaining bytes can hold that many elements of at
    /// least `minimumElementSize` bytes; throws ByteBufferException when they cannot.
    std::size_t ReadCount(std::size_t minimumElementSize);
    /// How many more elements of at least `minimumElementSize` encoded bytes a container being read
    /// may be sized for at once: all of them when the message is held whole; otherwise as many as
    /// the bytes that have arrived so far could encode (at least GrowthBytes' worth).
    std::size_t ElementAllowance(std::size_t minimumElementSize) const;
    /// Throws the ByteBufferException of a read of `length` bytes from the read position.
    [[noreturn]] void ThrowShortRead(std::size_t length) const;

    /// Read mode: the bytes at hand, from the next one a read would take; `count` is set to how
    /// many (0 when the view is used up). For a decoder that reads a run of small records from
    /// them itself and then moves on with Skip; anything not whole at hand it reads as usual.
    const unsigned char* AtHand(std::size_t& count) const {
        count = readSize - readPosition;
        return readData + readPosition;
    }
    /// Read mode: moves past `count` of the bytes at hand (at most AtHand's count).
    void Skip(std::size_t count) { readPosition += count; }

    /// Copies `count` bytes from `from` to `into`. A short run (4 to 16 bytes, a name's, say) is two
    /// overlapping copies of fixed size, inline: the runtime's memcpy is a call that costs more.
    static void CopyBytes(char* into, const unsigned char* from, std::size_t count);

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
    // TransferCount's read half is ReadCount, public for decoders of their own.
    /// Writes a count and then `count` bytes from `data`.
    void WriteBytes(const void* data, std::size_t count);
    /// Grows the storage by `length` bytes and returns where they start.
    unsigned char* Append(std::size_t length);
    /// Consumes the next `length` bytes and returns where they start; throws when fewer remain.
    /// A streaming buffer has its source refill the view first when it holds fewer (length at most
    /// the window).
    const unsigned char* Take(std::size_t length);
    /// Take's path when the bytes are not at hand.
    const unsigned char* TakeArriving(std::size_t length);
    /// Copies the next `length` bytes to `into`; a streaming buffer receives what the view does
    /// not hold straight there. Throws when fewer remain.
    void ReadInto(void* into, std::size_t length);
    /// Transfer's path for a write, or a read of bytes not all at hand.
    void TransferOutOfHand(void* data, std::size_t length);

    /// Reads `count` bytes into a text or byte vector, set to exactly that size.
    template <typename Bytes>
    void ReadBytes(Bytes& values, std::size_t count);
    /// ReadBytes for a block that has not arrived yet: received straight into its place, which
    /// grows with the bytes that arrive.
    template <typename Bytes>
    void ReadBytesArriving(Bytes& values, std::size_t count);
    /// Before element `index` of `count` is read into `values`: when the container ends there,
    /// it grows by as many elements as ElementAllowance permits (at most to `count`).
    template <typename Container>
    void GrowFor(Container& values, std::size_t index, std::size_t count, std::size_t minimumElementSize) const {
        if (index == values.size()) {
            values.resize(index + std::min(count - index, ElementAllowance(minimumElementSize)));
        }
    }
    /// A streaming read sizes containers at most this far ahead of what has arrived.
    static constexpr std::size_t GrowthBytes = std::size_t{1} << 20;

    template <typename UInt>
    void TransferUnsigned(UInt& value);

    /// The values that Fixed transfers, and their encoded widths: a flag takes one byte.
    template <typename T>
    static constexpr bool isFixed = std::is_same_v<T, bool> || std::is_same_v<T, unsigned char> ||
                                    (std::is_arithmetic_v<T> && (sizeof(T) == 4 || sizeof(T) == 8));
    template <typename T>
    static constexpr std::size_t fixedWidth = std::is_same_v<T, bool> ? 1 : sizeof(T);
    /// One value of Fixed's at `at`, written or read in its encoding; `at` moves past it.
    template <typename T>
    static void PutFixed(unsigned char*& at, const T& value);
    template <typename T>
    static void GetFixed(const unsigned char*& at, T& value);

    /// A number of 4 or 8 bytes in its little-endian encoding: on a
    /// little-endian machine that is its own bytes, copied in one step.
    template <typename Number>
    void TransferFixed(Number& value);

    /// Takes the source's view as the bytes at hand, from its first.
    void TakeView() {
        readData = source->View();
        readSize = source->ViewSize();
        readPosition = 0;
    }

    bool writeMode;
    // Read mode: the cursor, at readPosition in the readSize bytes at readData, which are the
    // source's view (cached here, since every read looks at them).
    std::size_t readPosition;
    // Write mode: the bytes written so far. The storage may be longer: it grows ahead of the
    // writes, and reused storage keeps its length, so bytes are not zeroed before each copy.
    std::size_t writePosition;
    // Its allocator is the runtime's unless the buffer was made over reused storage.
    ByteStorage storage;
    const unsigned char* readData;
    std::size_t readSize;
    // Read mode: where the bytes come from; `whole` for a message held whole (storage's own bytes
    // or the caller's).
    ByteSource whole;
    ByteSource* source = &whole;
};

inline const unsigned char* ByteBuffer::Take(std::size_t length) {
    // Compared as a difference: readPosition + length could wrap for a hostile length.
    if (length > readSize - readPosition) return TakeArriving(length);
    const unsigned char* at = readData + readPosition;
    readPosition += length;
    return at;
}

inline std::size_t ByteBuffer::ElementAllowance(std::size_t minimumElementSize) const {
    if (!source->Streaming()) return ~std::size_t{0};
    const std::size_t arrived = source->Before() + readSize;
    return (arrived > GrowthBytes ? arrived : GrowthBytes) / minimumElementSize;
}

inline void ByteBuffer::CopyBytes(char* into, const unsigned char* from, std::size_t count) {
    if (count < 4 || count > 16) {
        std::memcpy(into, from, count);
        return;
    }
    if (count < 8) {
        std::memcpy(into, from, 4);
        std::memcpy(into + count - 4, from + count - 4, 4);
    } else {
        std::memcpy(into, from, 8);
        std::memcpy(into + count - 8, from + count - 8, 8);
    }
}

inline void ByteBuffer::Transfer(void* data, std::size_t length) {
    // Compared as a difference: readPosition + length could wrap for a hostile length.
    if (!writeMode && length <= readSize - readPosition) {
        if (length != 0) CopyBytes(static_cast<char*>(data), readData + readPosition, length);
        readPosition += length;
        return;
    }
    TransferOutOfHand(data, length);
}

template <typename Bytes>
inline void ByteBuffer::ReadBytes(Bytes& values, std::size_t count) {
    // A block at hand, or one that a refill of the window brings whole, is copied in one step,
    // without filling it with zeros first; a larger one is received into its place.
    if (count <= readSize - readPosition || count <= source->WindowCapacity() / 2) {
        const unsigned char* bytes = Take(count);
        if constexpr (std::is_same_v<Bytes, std::string>) {
            // A text (a job's name, say) takes one resize and one memcpy: its assign is a call
            // into the runtime that costs more than the copy of a short name. The resize is such a
            // call too, and a list decoded into the list before mostly finds its texts' sizes.
            if (values.size() != count) values.resize(count);
            if (count != 0) CopyBytes(&values[0], bytes, count);
        } else {
            using Unit = typename Bytes::value_type;
            values.assign(reinterpret_cast<const Unit*>(bytes), reinterpret_cast<const Unit*>(bytes) + count);
        }
        return;
    }
    ReadBytesArriving(values, count);
}

template <typename Bytes>
void ByteBuffer::ReadBytesArriving(Bytes& values, std::size_t count) {
    if constexpr (std::is_same_v<Bytes, std::vector<unsigned char>>) {
        SpareByteBlocks* spares = source->Spares();
        if (spares != nullptr && values.capacity() < count) spares->Lend(values, count);
    }
    // Storage already there is used whole: resizing within it allocates nothing, and a spare that
    // held as many bytes before is not even zero-filled.
    if (values.capacity() >= count) {
        values.resize(count);
        ReadInto(&values[0], count);
        return;
    }
    std::size_t filled = 0;
    values.clear();
    while (filled < count) {
        const std::size_t step = std::min(count - filled, ElementAllowance(1));
        // Exactly this far: the allowance already grows geometrically, and the vector's own
        // growth would add to it.
        values.reserve(filled + step);
        values.resize(filled + step);
        ReadInto(&values[filled], step);
        filled += step;
    }
}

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
    if (sizeof(Number) > readSize - readPosition) {
        std::memcpy(&value, TakeArriving(sizeof(Number)), sizeof(Number));
        return;
    }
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

template <typename T>
inline void ByteBuffer::PutFixed(unsigned char*& at, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        *at = value ? 1 : 0;
    } else {
        std::memcpy(at, &value, sizeof(T));
    }
    at += fixedWidth<T>;
}

template <typename T>
inline void ByteBuffer::GetFixed(const unsigned char*& at, T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        value = *at != 0;  // as operator&(bool&) reads it
    } else {
        T read;
        std::memcpy(&read, at, sizeof(T));
        value = read;
    }
    at += fixedWidth<T>;
}

// clang-format off
template <typename... Values>
ByteBuffer& ByteBuffer::Fixed(Values&... values) {
    static_assert((isFixed<Values> && ...), "ByteBuffer: Fixed transfers bytes, flags and numbers of 4 or 8 bytes");
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Each value's encoding is its own bytes here (a flag's is 0 or 1).
    constexpr std::size_t width = (fixedWidth<Values> + ...);
    if (writeMode) {
        unsigned char* at = Append(width);
        (PutFixed(at, values), ...);
        return *this;
    }
    if (width <= readSize - readPosition) {
        // The cursor stays in a register while the values are copied out.
        const unsigned char* at = readData + readPosition;
        readPosition += width;
        (GetFixed(at, values), ...);
        return *this;
    }
#endif
    // Not all at hand: one transfer each, which refills the window or fails just as they would.
    return (*this & ... & values);
}
// clang-format on

inline std::size_t ByteBuffer::ReadCount(std::size_t minimumElementSize) {
    std::uint32_t wireCount = 0;
    TransferFixed(wireCount);
    // Checked before the caller sizes anything, so a hostile count costs neither memory nor a long loop;
    // against the bytes at hand first, which hold most counts and are known without asking the source.
    if (wireCount > (readSize - readPosition) / minimumElementSize && wireCount > Remaining() / minimumElementSize) {
        ThrowShortRead(static_cast<std::size_t>(wireCount) * minimumElementSize);
    }
    return wireCount;
}

inline ByteBuffer& ByteBuffer::operator&(unsigned char& value) {
    if (writeMode) {
        *Append(1) = value;
    } else {
        value = *Take(1);
    }
    return *this;
}

inline ByteBuffer& ByteBuffer::operator&(bool& value) {
    // Any byte other than 0 reads as true; copying it into the bool unchecked would give an invalid bool.
    if (writeMode) {
        *Append(1) = value ? 1 : 0;
    } else {
        value = *Take(1) != 0;
    }
    return *this;
}

inline ByteBuffer& ByteBuffer::operator&(std::string& value) {
    if (writeMode) {
        WriteBytes(value.data(), value.size());
    } else {
        ReadBytes(value, ReadCount(1));
    }
    return *this;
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
            ReadBytes(values, count);
        }
    } else if (writeMode) {
        for (T& value : values) {
            *this & value;
        }
    } else {
        // Resized to the count and overwritten, element by element; while the message is still
        // arriving the vector grows with it, so that a count promising more than arrives costs
        // little.
        if (values.size() > count) {
            values.resize(count);
        }
        for (std::size_t index = 0; index < count;) {
            GrowFor(values, index, count, MinimumEncodedSize<T>::value);
            // The elements there now, through a pointer of their own: an element's transfer leaves
            // this vector as it is, but the compiler cannot tell and would load it anew for each.
            T* const elements = values.data();
            for (const std::size_t end = values.size(); index < end; ++index) {
                *this & elements[index];
            }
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
