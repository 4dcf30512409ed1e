// The memory of one received payload, taken from Allocate and released on
// every way out, an exception from a deserializer included.
#pragma once

#include <cstdint>

#include "Network/Memory.h"

namespace Network {
class Connection;
}

namespace Network {

class PayloadBuffer {
public:
    /// Allocates exactly `size` bytes; test the object before use.
    explicit PayloadBuffer(std::uint64_t size) : data_(static_cast<unsigned char*>(Allocate(size))) {}
    ~PayloadBuffer() { Release(data_); }
    PayloadBuffer(const PayloadBuffer&) = delete;
    PayloadBuffer& operator=(const PayloadBuffer&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    unsigned char* Data() const { return data_; }

private:
    unsigned char* data_;
};

/// The memory of one received payload of a connection: small payloads get
/// their own block, released on every way out; large ones (from
/// LargePayloadBytes) use the connection's kept receive storage.
class ReceivedPayload {
public:
    static constexpr std::uint64_t LargePayloadBytes = std::uint64_t{1} << 20;

    ReceivedPayload(Connection& connection, std::uint64_t size);
    /// Kept storage stays only for a payload that arrived whole (Keep): one
    /// that a peer announced and did not send leaves nothing behind.
    ~ReceivedPayload();
    ReceivedPayload(const ReceivedPayload&) = delete;
    ReceivedPayload& operator=(const ReceivedPayload&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    unsigned char* Data() const { return data_; }
    /// The payload arrived whole: kept storage may serve the next one.
    void Keep() { kept_ = true; }

private:
    Connection* connection_ = nullptr;  ///< set when the kept storage is used
    unsigned char* own_ = nullptr;
    unsigned char* data_ = nullptr;
    bool kept_ = false;
};

}  // namespace Network
