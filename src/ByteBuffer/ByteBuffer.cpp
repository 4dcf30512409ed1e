/*
 * Implements the out-of-line part of a buffer whose transfers append in write mode and consume in
 * read mode. Writes all pass through Append, which hands out room at writePosition in storage that
 * may be longer than what is written. Reads run a cursor over a cached view of a source, either
 * bytes held whole or a message still arriving. Whenever the source changes its view, TakeView
 * must run before the cursor is used again. Reads that the view cannot satisfy end in TakeArriving
 * for contiguous bytes or ReadInto for a copy, and both report failure through ThrowShortRead.
 */
#include "ByteBuffer/ByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

// Floating-point values travel as their raw bytes, so their size and format are part of the
// encoding.
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4, "float must be IEEE 754 binary32");
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8, "double must be IEEE 754 binary64");
static_assert(sizeof(int) == 4 && sizeof(char32_t) == 4, "int and char32_t must be 32 bits wide");

ByteBuffer::ByteBuffer(std::size_t capacity, bool writing)
    : writeMode(writing), readPosition(0), writePosition(0), readData(nullptr), readSize(0) {
    storage.reserve(capacity);
}

ByteBuffer::ByteBuffer(const void* data, std::size_t length, bool writing)
    : writeMode(writing), readPosition(0), writePosition(length), readData(nullptr), readSize(0) {
    if (length != 0) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        storage.assign(bytes, bytes + length);
    }
    // Runs after the copy because the view needs the storage's final address. A write-mode buffer
    // takes no view, since Append may reallocate the storage.
    if (!writeMode) {
        whole.Hold(storage.data(), storage.size());
        TakeView();
    }
}

ByteBuffer::ByteBuffer(InPlace, const void* data, std::size_t length)
    : writeMode(false), readPosition(0), writePosition(length), readData(nullptr), readSize(0) {
    whole.Hold(static_cast<const unsigned char*>(data), length);
    TakeView();
}

// The source is borrowed, not owned, so it must outlive the buffer.
ByteBuffer::ByteBuffer(ByteSource& from)
    : writeMode(false), readPosition(0), writePosition(0), readData(nullptr), readSize(0), source(&from) {
    TakeView();
}

// The reused storage keeps its length while writePosition starts at 0: with 4096 old bytes, the
// first 4096 written overwrite them without a resize.
ByteBuffer::ByteBuffer(ByteStorage&& reused)
    : writeMode(true), readPosition(0), writePosition(0), storage(std::move(reused)), readData(nullptr), readSize(0) {}

ByteStorage ByteBuffer::ReleaseStorage() {
    ByteStorage released = std::move(storage);
    storage.clear();
    writePosition = 0;
    // The view may still point into the storage just moved out, so it is dropped and the buffer
    // detached from any stream.
    whole.Hold(nullptr, 0);
    source = &whole;
    TakeView();
    return released;
}

unsigned char* ByteBuffer::Data() {
    if (writeMode) {
        return writePosition == 0 ? nullptr : storage.data();
    }
    // Nothing writes through a read-mode buffer; an in-place one hands back the caller's own address.
    return readSize == 0 ? nullptr : const_cast<unsigned char*>(readData);
}

void ByteBuffer::TransferOutOfHand(void* data, std::size_t length) {
    if (length == 0) {
        return;
    }
    if (writeMode) {
        std::memcpy(Append(length), data, length);
    } else {
        ReadInto(data, length);
    }
}

unsigned char* ByteBuffer::Append(std::size_t length) {
    const std::size_t needed = writePosition + length;
    // With exactly 64 bytes reserved, a first 4-byte write resizes to 64, the next 15 find room,
    // and the 17th resizes to 128. A resize can move the storage, so a returned pointer holds only
    // until the next call.
    if (needed > storage.size()) {
        // Grown geometrically, and at once to the reserved capacity, so that a long run of small
        // writes zero-fills each byte once rather than on every write.
        storage.resize(std::max({needed, storage.capacity(), storage.size() * 2}));
    }
    unsigned char* at = storage.data() + writePosition;
    writePosition += length;
    return at;
}

const unsigned char* ByteBuffer::TakeArriving(std::size_t length) {
    const std::size_t held = readSize - readPosition;
    // Callers come here only when length exceeds held, so the subtraction cannot wrap. With 3
    // bytes held, an 8-byte read needs 5 more still to arrive.
    if (!source->Streaming() || length > source->WindowCapacity() || length - held > source->Unarrived()) {
        ThrowShortRead(length);
    }
    source->Refill(readPosition, length);
    TakeView();
    if (readSize < length) {
        ThrowShortRead(length);  // the stream ended before the message did
    }
    // The refilled view starts with the bytes that were still unread, so the value lies in one
    // piece at its front and the cursor goes just behind it.
    readPosition = length;
    return readData;
}

void ByteBuffer::ReadInto(void* into, std::size_t length) {
    // Checked before the first copy, so a message known to be too short leaves the destination
    // untouched. A stream that breaks off later is noticed only after part of it is written.
    if (length > Remaining()) {
        ThrowShortRead(length);
    }
    auto* bytes = static_cast<unsigned char*>(into);
    const std::size_t held = std::min(length, readSize - readPosition);
    if (held != 0) {
        std::memcpy(bytes, readData + readPosition, held);
        readPosition += held;
    }
    const std::size_t rest = length - held;
    if (rest == 0) {
        return;
    }
    // The view is read to its end now: the rest goes from the source straight to its place.
    const std::size_t got = source->ReadPast(bytes + held, rest);
    TakeView();
    if (got < rest) {
        ThrowShortRead(rest - got);  // the stream ended before the message did
    }
}

void ByteBuffer::ThrowShortRead(std::size_t length) const {
    // A 4-byte read at position 10 of a 12-byte message reports end 14, length 4 and size 12.
    throw ByteBufferException(false, ReadPosition() + length, length, Size());
}

template <typename UInt>
void ByteBuffer::TransferUnsigned(UInt& value) {
    static_assert(std::is_unsigned_v<UInt> && sizeof(UInt) >= 4, "counts and numbers are 4 or 8 bytes wide");
    constexpr std::size_t width = sizeof(UInt);
    if (writeMode) {
        unsigned char* out = Append(width);
        for (std::size_t index = 0; index < width; ++index) {
            out[index] = static_cast<unsigned char>(value >> (8 * index));
        }
        return;
    }
    const unsigned char* in = Take(width);
    UInt result = 0;
    for (std::size_t index = 0; index < width; ++index) {
        // Widened before the shift: a byte would promote to int, which cannot be shifted by the 32
        // or more bits an 8-byte value needs.
        result |= static_cast<UInt>(in[index]) << (8 * index);
    }
    value = result;
}

std::size_t ByteBuffer::TransferCount(std::size_t count, std::size_t minimumElementSize) {
    if (writeMode) {
        // Thrown before anything is appended, so a refused container leaves the buffer as it was.
        if (count > std::numeric_limits<std::uint32_t>::max()) {
            throw std::length_error("ByteBuffer: a text or container must hold fewer than 2^32 elements");
        }
        auto wireCount = static_cast<std::uint32_t>(count);
        TransferUnsigned(wireCount);
        return count;
    }
    return ReadCount(minimumElementSize);
}

void ByteBuffer::WriteBytes(const void* data, std::size_t count) {
    TransferCount(count, 1);
    // An empty text is its 4-byte count alone, and its possibly null data never reaches memcpy.
    if (count != 0) {
        std::memcpy(Append(count), data, count);
    }
}

ByteBuffer& ByteBuffer::operator&(std::u32string& value) {
    const std::size_t count = TransferCount(value.size(), 4);
    if (writeMode) {
        for (char32_t& unit : value) {
            std::uint32_t bits = unit;
            TransferUnsigned(bits);
        }
        return *this;
    }
    // As a vector: resized to the count, growing with the message while it arrives.
    if (value.size() > count) {
        value.resize(count);
    }
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Each unit's wire bytes are its own bytes here: one resize and one copy per step of growth.
    for (std::size_t index = 0; index < count;) {
        // A message held whole takes one step. A streaming one with at most 1 MiB arrived starts
        // with up to 262144 units, and later steps widen as more arrives.
        const std::size_t step = std::min(count - index, ElementAllowance(4));
        if (value.size() < index + step) value.resize(index + step);
        ReadInto(&value[index], step * 4);
        index += step;
    }
#else
    for (std::size_t index = 0; index < count; ++index) {
        GrowFor(value, index, count, 4);
        std::uint32_t bits = 0;
        TransferUnsigned(bits);
        value[index] = static_cast<char32_t>(bits);
    }
#endif
    return *this;
}
