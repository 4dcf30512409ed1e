// Helpers of the encoding tests: byte strings written as hex text, so that
// expectations read like the payload they describe.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteBuffer/ByteBuffer.h"

using Bytes = std::vector<unsigned char>;

/// "02 00 4A" -> {0x02, 0x00, 0x4A}; spaces are ignored.
inline Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    std::string digits;
    for (char c : hex) {
        if (c != ' ') {
            digits += c;
        }
    }
    if (digits.size() % 2 != 0) {
        throw std::invalid_argument("odd number of hex digits: " + hex);
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

/// {0x02, 0x4A} -> "02 4A".
inline std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[4];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        if (!text.empty()) {
            text += ' ';
        }
        text += digits;
    }
    return text;
}

inline Bytes Zeros(std::size_t count) { return Bytes(count, 0); }

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

/// The bytes a write-mode buffer holds.
inline Bytes Contents(ByteBuffer& buffer) {
    return buffer.Size() == 0 ? Bytes() : Bytes(buffer.Data(), buffer.Data() + buffer.Size());
}

/// The encoding of one value, through its typed transfer.
template <typename T>
Bytes Encode(T value) {
    ByteBuffer buffer(128, true);
    return Contents(buffer & value);
}

/// Reads into `value`; a short read's ByteBufferException passes out.
template <typename T>
void ReadInto(ByteBuffer& buffer, T& value) {
    // Kept apart from clang-format, which would print this statement as the declaration `buffer& value;`.
    // clang-format off
    buffer & value;
    // clang-format on
}

/// The two ways a buffer reads a payload; both must behave the same.
enum class Reading { Copying, InPlace };

inline std::unique_ptr<ByteBuffer> MakeReader(Reading reading, const Bytes& payload) {
    if (reading == Reading::InPlace) {
        return std::make_unique<ByteBuffer>(ByteBuffer::InPlace{}, payload.data(), payload.size());
    }
    return std::make_unique<ByteBuffer>(payload.data(), payload.size(), false);
}

inline std::string ReadingName(Reading reading) { return reading == Reading::InPlace ? "InPlace" : "Copying"; }

// How GoogleTest prints a Reading parameter.
inline void PrintTo(Reading reading, std::ostream* out) { *out << ReadingName(reading); }
