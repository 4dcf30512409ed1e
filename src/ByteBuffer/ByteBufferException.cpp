#include <OstrilanDriverAPI/ByteBufferException.h>

#include <cstdio>

ByteBufferException::ByteBufferException(bool writing, std::size_t end, std::size_t requested, std::size_t held)
    : writeMode(writing), endPosition(end), length(requested), bufferSize(held), text_() {
    // The text is made here, once: what() must not fail, and it may be called
    // after the buffer is gone.
    std::snprintf(text_, sizeof text_, "ByteBuffer: a %s of %zu bytes at %zu runs past the end of a %zu-byte payload",
                  writeMode ? "write" : "read", length, endPosition - length, bufferSize);
}

// The class's one virtual function that is not inline, defined here: its
// vtable and type information are emitted in the library alone, and exported
// with it, so that an application catches the exception by either type.
const char* ByteBufferException::what() const noexcept { return text_; }
