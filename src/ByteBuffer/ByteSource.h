// Where a streaming read-mode ByteBuffer gets the bytes of its message while
// they arrive: a message is then decoded without being held whole first.
#pragma once

#include <cstddef>

class ByteSource {
public:
    /// Reads at least `least` and at most `most` of the message's next bytes
    /// into `into` and returns how many arrived. Fewer than `least` only when
    /// the stream ended or failed; the source says why.
    virtual std::size_t ReadSome(unsigned char* into, std::size_t least, std::size_t most) = 0;

protected:
    ~ByteSource() = default;
};
