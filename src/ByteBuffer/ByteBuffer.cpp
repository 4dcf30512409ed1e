#include "ByteBuffer/ByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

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
    if (!writeMode) {
        readData = storage.data();
        readSize = storage.size();
    }
}

ByteBuffer::ByteBuffer(InPlace, const void* data, std::size_t length)
    : writeMode(false),
      readPosition(0),
      writePosition(length),
      readData(static_cast<const unsigned char*>(data)),
      readSize(length) {}

ByteBuffer::ByteBuffer(ByteStorage&& reused)
    : writeMode(true), readPosition(0), writePosition(0), storage(std::move(reused)), readData(nullptr), readSize(0) {}

ByteStorage ByteBuffer::ReleaseStorage() {
    ByteStorage released = std::move(storage);
    storage.clear();
    writePosition = 0;
    readPosition = 0;
    readData = nullptr;
    readSize = 0;
    return released;
}

unsigned char* ByteBuffer::Data() {
    if (writeMode) {
        return writePosition == 0 ? nullptr : storage.data();
    }
    // Nothing writes through a read-mode buffer; an in-place one hands back the caller's own address.
    return readSize == 0 ? nullptr : const_cast<unsigned char*>(readData);
}

void ByteBuffer::Transfer(void* data, std::size_t length) {
    if (length == 0) {
        return;
    }
    if (writeMode) {
        std::memcpy(Append(length), data, length);
    } else {
        std::memcpy(data, Take(length), length);
    }
}

unsigned char* ByteBuffer::Append(std::size_t length) {
    const std::size_t needed = writePosition + length;
    if (needed > storage.size()) {
        // Grown geometrically, and at once to the reserved capacity, so that a long run of small
        // writes zero-fills each byte once rather than on every write.
        storage.resize(std::max({needed, storage.capacity(), storage.size() * 2}));
    }
    unsigned char* at = storage.data() + writePosition;
    writePosition += length;
    return at;
}

const unsigned char* ByteBuffer::Take(std::size_t length) {
    // Compared as a difference: readPosition + length could wrap for a hostile length.
    if (length > readSize - readPosition) {
        ThrowShortRead(length);
    }
    const unsigned char* at = readData + readPosition;
    readPosition += length;
    return at;
}

void ByteBuffer::ThrowShortRead(std::size_t length) const {
    throw ByteBufferException(false, readPosition + length, length, Size());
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
        result |= static_cast<UInt>(in[index]) << (8 * index);
    }
    value = result;
}

std::size_t ByteBuffer::TransferCount(std::size_t count, std::size_t minimumElementSize) {
    if (writeMode) {
        if (count > std::numeric_limits<std::uint32_t>::max()) {
            throw std::length_error("ByteBuffer: a text or container must hold fewer than 2^32 elements");
        }
        auto wireCount = static_cast<std::uint32_t>(count);
        TransferUnsigned(wireCount);
        return count;
    }
    std::uint32_t wireCount = 0;
    TransferUnsigned(wireCount);
    // Checked before the caller sizes anything, so a hostile count costs neither memory nor a long loop.
    if (wireCount > (readSize - readPosition) / minimumElementSize) {
        ThrowShortRead(wireCount * minimumElementSize);
    }
    return wireCount;
}

ByteBuffer& ByteBuffer::operator&(unsigned char& value) {
    Transfer(&value, 1);
    return *this;
}

ByteBuffer& ByteBuffer::operator&(bool& value) {
    // Any byte other than 0 reads as true; copying it into the bool unchecked would give an invalid bool.
    unsigned char byte = value ? 1 : 0;
    Transfer(&byte, 1);
    value = byte != 0;
    return *this;
}

ByteBuffer& ByteBuffer::operator&(std::string& value) {
    const std::size_t count = TransferCount(value.size(), 1);
    if (writeMode) {
        Transfer(value.data(), count);
    } else {
        // One copy into the text, without filling it with zeros first.
        value.assign(reinterpret_cast<const char*>(Take(count)), count);
    }
    return *this;
}

ByteBuffer& ByteBuffer::operator&(std::u32string& value) {
    const std::size_t count = TransferCount(value.size(), 4);
    if (!writeMode) {
        value.resize(count);
    }
    for (char32_t& unit : value) {
        std::uint32_t bits = unit;
        TransferUnsigned(bits);
        unit = static_cast<char32_t>(bits);
    }
    return *this;
}
