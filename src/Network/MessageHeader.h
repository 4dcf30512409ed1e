// The 16-byte header in front of every payload on the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Network {

/// Frame header: payload length, 4 bytes without meaning, message type id.
/// Both sides are little-endian machines; the layout is fixed by the asserts.
struct MessageHeader {
    std::uint32_t size = 0;
    std::uint32_t unused = 0;  ///< carries no meaning; sent as 0, ignored on receipt
    std::uint64_t type = 0;
};
static_assert(sizeof(MessageHeader) == 16, "a frame header is 16 bytes on the wire");
static_assert(offsetof(MessageHeader, type) == 8, "the type id sits at offset 8");

}  // namespace Network
