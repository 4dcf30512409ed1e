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

/// Little-endian bytes of a value, `width` of them.
inline Bytes LittleEndian(std::uint64_t value, std::size_t width) {
    Bytes bytes(width);
    for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

/// The 16-byte header of a frame of `type` announcing `size` payload bytes.
inline Bytes FrameHeader(std::uint64_t type, std::uint64_t size) {
    return Concat({LittleEndian(size, 4), Bytes(4, 0), LittleEndian(type, 8)});
}

/// A whole frame: its header, then `payload`.
inline Bytes FrameBytes(std::uint64_t type, const Bytes& payload) {
    return Concat({FrameHeader(type, payload.size()), payload});
}

}  // namespace TestSupport
