// The one frame encoder of the tests, the benchmarks and the fuzz seeds: a
// frame's bytes as a peer writes them (size, four unused bytes, type, all
// little-endian, then the payload). Header-only, so that the benchmarks and
// the fuzzers, which do not link the test support, build their frames with
// it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace TestSupport {

using Bytes = std::vector<std::uint8_t>;

/// Appends the `width` little-endian bytes of `value` to `into`.
inline void AppendLittleEndian(Bytes& into, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) into.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

/// Little-endian bytes of a value, `width` of them.
inline Bytes LittleEndian(std::uint64_t value, std::size_t width) {
    Bytes bytes;
    AppendLittleEndian(bytes, value, width);
    return bytes;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

/// The 16-byte header of a frame of `type` announcing `size` payload bytes.
inline Bytes FrameHeader(std::uint64_t type, std::uint64_t size) {
    Bytes header;
    header.reserve(16);
    AppendLittleEndian(header, size, 4);
    AppendLittleEndian(header, 0, 4);  // unused
    AppendLittleEndian(header, type, 8);
    return header;
}

/// A whole frame: its header, then `payload`.
inline Bytes FrameBytes(std::uint64_t type, const Bytes& payload) {
    Bytes frame = FrameHeader(type, payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

}  // namespace TestSupport
