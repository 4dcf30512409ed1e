// Everything a link keeps in memory besides its registries, in one place,
// with one budget and one rule for giving it back.
//
// What a link holds, and for how long:
//   read-ahead      8 KiB, part of the link: bytes read beyond the frame asked for
//   decode window   256 KiB, made by the first answer decoded while it arrives, kept
//   payload room    grows to the frame being read whole; after the frame, more
//                   than KeptPayloadRoom (64 KiB) goes back at once, and the
//                   server's readers (handler loop, pool) give back the rest
//                   when they return: an idle client link holds at most 64 KiB
//                   of it, an idle server link none
//   spare blocks    the byte blocks of the record an answer last replaced,
//                   at most SpareByteBlocks::Slots of at least 64 KiB each
//   send storage    the last serialized request's bytes, at most KeptSendStorage
//   kept caches     a layer above's own (the client's spare job list), at most
//                   one answer's worth
// Release() gives back all of it but the read-ahead; the link releases it
// when it ends, and a client when it tells the service to end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ByteBuffer/ByteStorage.h"
#include "ByteBuffer/SpareByteBlocks.h"
#include "Hooks/Memory.h"

namespace Network {

/// A cache of a layer above that the link keeps and releases with its own.
class KeptCache {
public:
    /// Gives back what the cache holds.
    virtual void Release() = 0;
    /// The bytes it holds now.
    virtual std::size_t Bytes() const = 0;

protected:
    ~KeptCache() = default;
};

class LinkMemory {
public:
    static constexpr std::uint32_t ReadAheadSize = 8 * 1024;
    static constexpr std::size_t DecodeWindowSize = std::size_t{256} << 10;
    /// Payload room is never made smaller than this: small frames share it.
    static constexpr std::uint32_t SmallestPayloadRoom = 4096;
    /// After a frame, payload room larger than this is given back at once.
    static constexpr std::uint32_t KeptPayloadRoom = 64 * 1024;
    /// More send storage than this is given back after a send.
    static constexpr std::size_t KeptSendStorage = std::size_t{32} << 20;

    LinkMemory() = default;
    ~LinkMemory();
    LinkMemory(const LinkMemory&) = delete;
    LinkMemory& operator=(const LinkMemory&) = delete;

    /// The read-ahead bytes (ReadAheadSize of them), owned by the byte stream's reads.
    unsigned char* ReadAhead() { return readAhead_; }

    /// The decode window, made on first use; null (after the code-3 report)
    /// when no memory was to be had.
    unsigned char* DecodeWindow();

    /// Room for a payload of `size` bytes, valid until the next call;
    /// null (after the code-3 report) when no memory was to be had.
    unsigned char* PayloadRoom(std::uint32_t size);
    /// After a frame: room above KeptPayloadRoom is given back.
    void TrimPayloadRoom();
    /// When a server's reader of frames returns: the payload room is given back.
    void ReleasePayloadRoom();

    /// The spare byte blocks that the next answer decoded while it arrives is received into.
    SpareByteBlocks& SpareBlocks() { return spareBlocks_; }

    /// The send storage, moved out for one serialized request; hand it back with KeepSendStorage.
    ByteStorage TakeSendStorage();
    void KeepSendStorage(ByteStorage&& storage);

    /// Keeps `cache` (not owned; null: none) with the link's own: Release and Bytes include it.
    void Keep(KeptCache* cache) { kept_ = cache; }

    /// Gives back everything but the read-ahead.
    void Release();

    /// The bytes held now, the read-ahead included: never more than the
    /// budget above, and ReadAheadSize after Release.
    std::size_t HeldBytes() const;

private:
    unsigned char readAhead_[ReadAheadSize];
    unsigned char* decodeWindow_ = nullptr;
    unsigned char* payloadRoom_ = nullptr;
    std::uint32_t payloadCapacity_ = 0;
    SpareByteBlocks spareBlocks_;
    // The link's own memory, so the memory functions serve it.
    ByteStorage sendStorage_{StorageAllocator<unsigned char>(&Allocate, &Network::Release)};
    KeptCache* kept_ = nullptr;
};

/// Gives the payload room back when a reader of frames returns, on every way out.
class PayloadRoomHold {
public:
    explicit PayloadRoomHold(LinkMemory& memory) : memory_(memory) {}
    ~PayloadRoomHold() { memory_.ReleasePayloadRoom(); }
    PayloadRoomHold(const PayloadRoomHold&) = delete;
    PayloadRoomHold& operator=(const PayloadRoomHold&) = delete;

private:
    LinkMemory& memory_;
};

}  // namespace Network
