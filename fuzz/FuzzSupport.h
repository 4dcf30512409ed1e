// What the fuzz targets share: encodings through the library's own
// serializers, memory and error hooks that check the library's use of them,
// and a model of the byte stream that a peer sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "ByteBuffer/ByteBuffer.h"
#include "Messages/SerializedMessages.h"
#include "Network/MessageHeader.h"

namespace FuzzSupport {

using Bytes = std::vector<unsigned char>;

/// Ends the run with `what` on standard error when `condition` is false, so
/// that the fuzzer keeps the input as a crash.
void Check(bool condition, const char* what);

/// Checks that an exception describes a read past the end of a read-mode
/// buffer holding `held` bytes.
void CheckShortRead(const ByteBufferException& error, std::size_t held);

/// The bytes a serializer writes for `message`.
template <class Msg>
Bytes Encode(Msg& message) {
    ByteBuffer buffer(64, true);
    SerializeMessage(buffer, message);
    const unsigned char* data = buffer.Data();
    return data == nullptr ? Bytes() : Bytes(data, data + buffer.Size());
}

/// What a message holds, for comparing: its raw bytes when it travels raw,
/// its encoding otherwise.
template <class Msg>
Bytes ContentOf(Msg& message) {
    if constexpr (std::is_trivially_copyable_v<Msg>) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&message);
        return Bytes(bytes, bytes + sizeof message);
    } else {
        return Encode(message);
    }
}

/// Reads `message` from the `length` bytes at `data` in place, as a
/// connection's deserializer does; returns the bytes consumed. A short
/// payload throws ByteBufferException, checked on its way through.
template <class Msg>
std::size_t Decode(const void* data, std::size_t length, Msg& message) {
    ByteBuffer buffer(ByteBuffer::InPlace{}, data, length);
    try {
        SerializeMessage(buffer, message);
    } catch (const ByteBufferException& error) {
        CheckShortRead(error, length);
        throw;
    }
    Check(buffer.ReadPosition() <= length, "a read went past the end of the payload");
    return buffer.ReadPosition();
}

/// The largest block the installed memory functions grant. A frame that
/// announces more takes the library's allocation-failure path instead of
/// tripping the fuzzer's own malloc limit. Above the 32 MiB default receive
/// buffer of the handler loop, which must still be had.
constexpr std::uint64_t AllocationLimit = std::uint64_t{64} << 20;

/// Installs, once per process, the memory functions above (which also count
/// the blocks the library holds) and an error handler that checks every
/// report's code and text.
void InstallHooks();

/// Blocks taken through the library's Allocate and not yet released.
std::size_t LiveAllocations();

/// The bytes a peer sends, as the receiving side sees them until the peer
/// has closed the stream: the model against which a receive is checked.
class PeerStream {
public:
    PeerStream(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Remaining() const { return size_ - position_; }

    /// Takes the next `count` bytes; null, having taken all the rest, when
    /// fewer remain (a read that the peer's close cuts short).
    const unsigned char* Take(std::size_t count);

    /// Passes over up to `count` bytes.
    void Skip(std::size_t count);

    /// Takes a frame header, decoded little-endian; false when the stream
    /// ends first.
    bool TakeHeader(Network::MessageHeader& header);

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace FuzzSupport
