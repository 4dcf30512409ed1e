/*
 * Gives the fuzz targets their shared checks, the hooks placed into the library and the reader
 * that models a peer's bytes. Once InstallHooks has run, the library's blocks come from
 * LimitedAllocate and go back through CountedRelease, which keep one count that a target can
 * compare before and after a call. A failed condition, in a hook or in a target, ends in Check,
 * which aborts the process.
 */
#include "FuzzSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

#include <OstrilanDriverAPI/Hooks.h>

namespace FuzzSupport {
namespace {

// A spare block lying idle is not counted, so the count falls back to its earlier value although
// that memory stays allocated.
std::atomic<std::size_t> liveBlocks{0};

// The handler loop takes a 32 MiB block on every call. A fresh mapping that
// large costs thousands of page faults under the address sanitizer, which
// would slow that target a hundredfold, so the first large block is kept and
// lent again for a request of its size. While it is not lent it is poisoned:
// a use after release is still caught.
constexpr std::size_t SpareThreshold = std::size_t{1} << 20;
std::mutex spareMutex;
void* spareBlock = nullptr;
std::size_t spareSize = 0;
bool spareLent = false;

void* TakeBlock(std::size_t size) {
    if (size < SpareThreshold) return std::malloc(size);
    const std::lock_guard<std::mutex> lock(spareMutex);
    // When malloc fails, spareBlock stays null and the next large request tries again.
    if (spareBlock == nullptr) {
        spareBlock = std::malloc(size);
        spareSize = size;
        spareLent = spareBlock != nullptr;
        return spareBlock;
    }
    // A request made while the spare is lent, or for another size, gets a block of its own;
    // GiveBack tells it by its address and frees it.
    if (spareLent || spareSize != size) return std::malloc(size);
    ASAN_UNPOISON_MEMORY_REGION(spareBlock, spareSize);
    spareLent = true;
    return spareBlock;
}

void GiveBack(void* block) {
    {
        const std::lock_guard<std::mutex> lock(spareMutex);
        if (block == spareBlock) {
            Check(spareLent, "the spare block was released twice");
            spareLent = false;
            ASAN_POISON_MEMORY_REGION(spareBlock, spareSize);
            return;
        }
    }
    std::free(block);
}

void* LimitedAllocate(std::uint64_t size) {
    // Exactly 64 MiB is still granted; one byte more is refused.
    if (size > AllocationLimit) return nullptr;
    void* block = TakeBlock(static_cast<std::size_t>(size));
    if (block != nullptr) ++liveBlocks;
    return block;
}

void CountedRelease(void* block) {
    Check(liveBlocks.load() > 0, "Release of a block that Allocate did not hand out");
    --liveBlocks;
    GiveBack(block);
}

// Runs on whichever thread meets the failure, the peer's writer included.
void CheckingErrorHandler(void*, const char* text, int code) {
    Check(text != nullptr, "a report without text");
    Check(code >= 2 && code <= 15, "a report with a code outside 2 to 15");
    Check(std::memchr(text, '\0', 512) != nullptr, "a report text longer than 511 characters");
    Check(std::strchr(text, '\n') == nullptr, "a report text with a line end");
}

}  // namespace

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Example: a 4-byte read at position 8 of 10 held bytes has length 4 and end position 12, so 12 >
// 10 and 4 <= 12 both pass.
void CheckShortRead(const ByteBufferException& error, std::size_t held) {
    Check(!error.writeMode, "a short read reported by a write-mode buffer");
    Check(error.bufferSize == held, "a short read names the wrong buffer size");
    Check(error.endPosition > error.bufferSize, "a short read that would have ended inside the buffer");
    Check(error.length <= error.endPosition, "a short read longer than where it would have ended");
}

void InstallHooks() {
    static const bool installed = [] {
        Network::SetMemoryFunctions(&LimitedAllocate, &CountedRelease);
        Network::SetErrorHandler(&CheckingErrorHandler);
        return true;
    }();
    (void)installed;
}

std::size_t LiveAllocations() { return liveBlocks.load(); }

const unsigned char* PeerStream::Take(std::size_t count) {
    // Comparing with what remains, instead of adding to position_ first, keeps a huge count from
    // wrapping and position_ from passing size_.
    if (count > Remaining()) {
        position_ = size_;
        return nullptr;
    }
    const unsigned char* at = data_ + position_;
    position_ += count;
    return at;
}

void PeerStream::Skip(std::size_t count) { position_ += count < Remaining() ? count : Remaining(); }

// The size is taken from bytes 0 to 3 and the type from bytes 8 to 15, lowest byte first; bytes 4
// to 7 are ignored. Size bytes 2C 01 00 00 give 0x2C + 0x100 = 300.
bool PeerStream::TakeHeader(Network::MessageHeader& header) {
    const unsigned char* bytes = Take(sizeof header);
    if (bytes == nullptr) return false;
    header.size = 0;
    header.type = 0;
    for (unsigned index = 0; index < 4; ++index) header.size |= std::uint32_t{bytes[index]} << (8 * index);
    for (unsigned index = 0; index < 8; ++index) header.type |= std::uint64_t{bytes[8 + index]} << (8 * index);
    return true;
}

}  // namespace FuzzSupport
