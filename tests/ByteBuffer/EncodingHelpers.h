// Helpers of the encoding tests: byte strings written as hex text, so that
// expectations read like the payload they describe.
#pragma once

#include <algorithm>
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

/// A source that gives the bytes of `payload` as they would trickle in from a stream: never more
/// than asked for, and a read that may stop short stops at the next multiple of `piece` bytes or at
/// `split`, whichever comes first. Past `available` bytes the stream has ended.
class TrickleSource final : public ByteSource {
public:
    explicit TrickleSource(const Bytes& payload, std::size_t piece = 3, std::size_t split = 0,
                           std::size_t available = ~std::size_t{0})
        : bytes_(payload), piece_(piece), split_(split), available_(std::min(available, payload.size())) {}

    /// Gives a message of `length` bytes through `window`; returns the source.
    TrickleSource& Through(std::size_t length, unsigned char* window, std::size_t capacity) {
        Stream(length, window, capacity);
        return *this;
    }

    std::size_t Given() const { return position_; }

protected:
    std::size_t ReadSome(unsigned char* into, std::size_t least, std::size_t most) override {
        std::size_t stop = (position_ / piece_ + 1) * piece_;
        if (position_ < split_ && split_ < stop) {
            stop = split_;
        }
        std::size_t count = std::max(least, std::min(most, stop - position_));
        count = std::min(count, available_ - position_);
        std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + count), into);
        position_ += count;
        return count;
    }

private:
    const Bytes& bytes_;
    std::size_t piece_;
    std::size_t split_;
    std::size_t available_;
    std::size_t position_ = 0;
};

/// A streaming read-mode buffer with its source and a small window, so that reads refill the
/// window and large blocks go past it.
struct StreamingReader {
    static constexpr std::size_t WindowSize = 16;
    StreamingReader(const Bytes& payload, std::size_t piece = 3, std::size_t split = 0,
                    std::size_t length = ~std::size_t{0})
        : source(payload, piece, split), buffer(source.Through(std::min(length, payload.size()), window, WindowSize)) {}
    TrickleSource source;
    unsigned char window[WindowSize];
    ByteBuffer buffer;
};

/// The three ways a buffer reads a payload; all must behave the same.
enum class Reading { Copying, InPlace, Streaming };

inline std::shared_ptr<ByteBuffer> MakeReader(Reading reading, const Bytes& payload) {
    if (reading == Reading::Streaming) {
        auto reader = std::make_shared<StreamingReader>(payload);
        return std::shared_ptr<ByteBuffer>(reader, &reader->buffer);
    }
    if (reading == Reading::InPlace) {
        return std::make_shared<ByteBuffer>(ByteBuffer::InPlace{}, payload.data(), payload.size());
    }
    return std::make_shared<ByteBuffer>(payload.data(), payload.size(), false);
}

inline const Reading AllReadings[] = {Reading::Copying, Reading::InPlace, Reading::Streaming};

inline std::string ReadingName(Reading reading) {
    switch (reading) {
        case Reading::InPlace: return "InPlace";
        case Reading::Streaming: return "Streaming";
        case Reading::Copying: break;
    }
    return "Copying";
}

// How GoogleTest prints a Reading parameter.
inline void PrintTo(Reading reading, std::ostream* out) { *out << ReadingName(reading); }
