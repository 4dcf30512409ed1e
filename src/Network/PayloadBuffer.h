// The memory of one received payload, taken from Allocate and released on
// every way out, an exception from a deserializer included.
#pragma once

#include <cstdint>

#include "Network/Memory.h"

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

}  // namespace Network
