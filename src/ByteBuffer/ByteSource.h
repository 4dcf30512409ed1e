// Where a read-mode ByteBuffer gets the bytes of its message. Buffering
// belongs to the source: it holds a view of the message's next bytes, the
// whole message or a window over a stream that it refills, and the buffer
// only keeps a cursor in that view. A message is then decoded while it
// arrives without being held whole first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ByteBuffer/SpareByteBlocks.h"

class ByteSource {
public:
    /// A source of no bytes until told which message it gives.
    ByteSource() = default;
    /// The message held whole at `data`, `length` bytes.
    ByteSource(const unsigned char* data, std::size_t length) { Hold(data, length); }
    virtual ~ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    /// Gives the message held whole at `data` (`length` bytes, alive and
    /// unchanged meanwhile) from its first byte.
    void Hold(const unsigned char* data, std::size_t length);
    /// Gives a message of `length` bytes from the stream (ReadSome) from its
    /// first byte, read through `window` (`capacity` bytes, alive meanwhile):
    /// small values through it, large blocks past it straight into place.
    void Stream(std::size_t length, unsigned char* window, std::size_t capacity);
    /// A read of a large byte vector takes over the storage of a fitting
    /// spare from `spares` (null: none) instead of allocating.
    void UseSpareBlocks(SpareByteBlocks* spares) { spares_ = spares; }
    SpareByteBlocks* Spares() const { return spares_; }

    /// The bytes at hand: the view starts at message byte Before().
    const unsigned char* View() const { return view_; }
    std::size_t ViewSize() const { return viewSize_; }
    std::size_t Before() const { return before_; }
    /// The message's length.
    std::size_t Length() const { return length_; }
    /// Bytes of the message the stream has not given yet.
    std::size_t Unarrived() const { return left_; }
    /// True for a message from a stream; the window's capacity.
    bool Streaming() const { return window_ != nullptr; }
    std::size_t WindowCapacity() const { return capacity_; }

    /// Keeps the view's bytes from `from` on, moved to the window's start,
    /// and adds the message's next bytes after them as far as the window and
    /// the message reach: at least `least` in all unless the stream ends first.
    void Refill(std::size_t from, std::size_t least);
    /// Once the view is read to its end: the message's next `count` bytes
    /// straight into `into`. Returns how many came; fewer only when the stream ended.
    std::size_t ReadPast(unsigned char* into, std::size_t count);

protected:
    /// The stream's next bytes: at least `least`, at most `most`, into
    /// `into`; fewer than `least` only when the stream ended or failed (the
    /// source says why). A source of messages held whole has none.
    virtual std::size_t ReadSome(unsigned char* into, std::size_t least, std::size_t most);

private:
    const unsigned char* view_ = nullptr;
    std::size_t viewSize_ = 0;
    std::size_t before_ = 0;
    std::size_t length_ = 0;
    std::size_t left_ = 0;
    unsigned char* window_ = nullptr;
    std::size_t capacity_ = 0;
    SpareByteBlocks* spares_ = nullptr;
};

inline void ByteSource::Hold(const unsigned char* data, std::size_t length) {
    view_ = data;
    viewSize_ = length;
    before_ = 0;
    length_ = length;
    left_ = 0;
    window_ = nullptr;
    capacity_ = 0;
}

inline void ByteSource::Stream(std::size_t length, unsigned char* window, std::size_t capacity) {
    view_ = window;
    viewSize_ = 0;
    before_ = 0;
    length_ = length;
    left_ = length;
    window_ = window;
    capacity_ = capacity;
}

inline void ByteSource::Refill(std::size_t from, std::size_t least) {
    // The unread bytes move to the window's start and the stream fills what
    // follows, as far as the message and the window reach: one read brings
    // many small values.
    const std::size_t held = viewSize_ - from;
    std::memmove(window_, view_ + from, held);
    before_ += from;
    view_ = window_;
    viewSize_ = held;
    const std::size_t room = std::min(capacity_ - held, left_);
    const std::size_t got = ReadSome(window_ + held, least > held ? least - held : 0, room);
    left_ -= got;
    viewSize_ += got;
}

inline std::size_t ByteSource::ReadPast(unsigned char* into, std::size_t count) {
    before_ += viewSize_;
    viewSize_ = 0;
    const std::size_t got = ReadSome(into, count, count);
    left_ -= got;
    before_ += got;
    return got;
}

inline std::size_t ByteSource::ReadSome(unsigned char*, std::size_t, std::size_t) { return 0; }
