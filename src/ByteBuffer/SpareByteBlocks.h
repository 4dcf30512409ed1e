// The storage of byte blocks that a decoded answer no longer needs, kept so
// that the next answer's blocks are received into memory already touched
// instead of fresh pages. A streaming read takes the best fitting spare for
// a large block; its old bytes are overwritten before anyone sees them,
// since the block's size is set to the count read and every byte of it is
// received.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

class SpareByteBlocks {
public:
    /// Blocks smaller than this are cheap to allocate afresh and not kept.
    static constexpr std::size_t MinimumBytes = std::size_t{64} << 10;
    /// At most this many blocks are kept.
    static constexpr std::size_t Slots = 32;

    /// Keeps the storage of `block` when it is large enough and a slot is
    /// free; otherwise the block is freed here.
    void Keep(std::vector<unsigned char>&& block) {
        std::vector<unsigned char> taken(std::move(block));
        if (taken.capacity() < MinimumBytes || count_ == Slots) return;
        blocks_[count_++] = std::move(taken);
    }

    /// Gives `into` the spare whose capacity fits `count` best: one that holds
    /// it and needs no more than four times as much, so that a much smaller
    /// block does not pin a large one. `into`'s own storage takes the spare's
    /// place when it is worth keeping. False when no spare fits.
    bool Lend(std::vector<unsigned char>& into, std::size_t count) {
        std::size_t best = count_;
        for (std::size_t slot = 0; slot < count_; ++slot) {
            const std::size_t capacity = blocks_[slot].capacity();
            if (capacity < count || capacity / 4 > count) continue;
            if (best == count_ || capacity < blocks_[best].capacity()) best = slot;
        }
        if (best == count_) return false;
        into.swap(blocks_[best]);
        if (blocks_[best].capacity() < MinimumBytes) {
            --count_;
            if (best != count_) blocks_[best].swap(blocks_[count_]);
            blocks_[count_] = std::vector<unsigned char>();
        }
        return true;
    }

    /// Frees every spare.
    void Clear() {
        for (std::size_t slot = 0; slot < count_; ++slot) blocks_[slot] = std::vector<unsigned char>();
        count_ = 0;
    }

    /// Exchanges every spare with `other`'s.
    void Swap(SpareByteBlocks& other) {
        for (std::size_t slot = 0; slot < Slots; ++slot) blocks_[slot].swap(other.blocks_[slot]);
        std::swap(count_, other.count_);
    }

    /// The bytes the spares hold.
    std::size_t Bytes() const {
        std::size_t bytes = 0;
        for (std::size_t slot = 0; slot < count_; ++slot) bytes += blocks_[slot].capacity();
        return bytes;
    }

private:
    std::vector<unsigned char> blocks_[Slots];
    std::size_t count_ = 0;
};
