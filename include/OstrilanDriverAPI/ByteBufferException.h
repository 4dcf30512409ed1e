// The one exception of the library: a read from a ByteBuffer that needs more
// bytes than the buffer still holds. It reaches the caller of the request
// whose answer was short.
#pragma once

#include <cstddef>

#include <OstrilanDriverAPI/Export.h>

/// A read past the end of a payload, with the counts that explain it.
class OSTRILAN_API ByteBufferException {
public:
    /// Records the mode, the position the read would have reached, the bytes it asked for and the bytes held.
    ByteBufferException(bool writing, std::size_t end, std::size_t requested, std::size_t held)
        : writeMode(writing), endPosition(end), length(requested), bufferSize(held) {}

    bool writeMode;           ///< Mode of the failing buffer; false, since only reads fail.
    std::size_t endPosition;  ///< Read position plus length: where the read would have ended.
    std::size_t length;       ///< Bytes the read asked for.
    std::size_t bufferSize;   ///< Bytes the buffer holds.
};
