/// @file
/// ByteBufferException, the one exception of the library: a read from an
/// answer's payload that needs more bytes than the payload still holds. It
/// reaches the caller of the OstrilanRemoteDriver request whose answer was
/// short; the C interface turns it into OSTRILAN_MALFORMED_ANSWER.
#pragma once

#include <cstddef>
#include <exception>

#include <OstrilanDriverAPI/Export.h>

/// A read past the end of a payload, with the counts that explain it. what()
/// says the same in words: "ByteBuffer: a read of 8 bytes at 12 runs past the
/// end of a 16-byte payload".
class OSTRILAN_API ByteBufferException : public std::exception {
public:
    /// Records the mode, the position the read would have reached, the bytes it asked for and the bytes held.
    ByteBufferException(bool writing, std::size_t end, std::size_t requested, std::size_t held);

    /// The counts in one line; valid as long as the exception.
    const char* what() const noexcept override;

    bool writeMode;           ///< Mode of the failing buffer; false, since only reads fail.
    std::size_t endPosition;  ///< Read position plus length, in bytes: where the read would have ended.
    std::size_t length;       ///< Bytes the read asked for.
    std::size_t bufferSize;   ///< Bytes the buffer holds (the payload's size).

private:
    char text_[128];  // what() as the constructor wrote it
};
