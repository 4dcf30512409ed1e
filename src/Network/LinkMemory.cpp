/*
 * Makes a link's buffers when they are first needed and frees them by size limit or all together.
 * Payload room and send storage are trimmed after use, while the decode window stays until
 * Release, which the destructor also runs.
 */
#include "Network/LinkMemory.h"

#include <utility>

namespace Network {

LinkMemory::~LinkMemory() { Release(); }

unsigned char* LinkMemory::DecodeWindow() {
    if (decodeWindow_ == nullptr) decodeWindow_ = static_cast<unsigned char*>(Allocate(DecodeWindowSize));
    return decodeWindow_;
}

unsigned char* LinkMemory::PayloadRoom(std::uint32_t size) {
    if (size <= payloadCapacity_) return payloadRoom_;
    // Freed before the new room is made, so the two never exist together and old bytes are not
    // carried over. If Allocate fails, the capacity stays 0 and the next nonzero size tries again.
    ReleasePayloadRoom();
    const std::uint32_t capacity = size < SmallestPayloadRoom ? SmallestPayloadRoom : size;
    payloadRoom_ = static_cast<unsigned char*>(Allocate(capacity));
    if (payloadRoom_ != nullptr) payloadCapacity_ = capacity;
    return payloadRoom_;
}

void LinkMemory::TrimPayloadRoom() {
    if (payloadCapacity_ > KeptPayloadRoom) ReleasePayloadRoom();
}

void LinkMemory::ReleasePayloadRoom() {
    Network::Release(payloadRoom_);
    payloadRoom_ = nullptr;
    payloadCapacity_ = 0;
}

ByteStorage LinkMemory::TakeSendStorage() { return std::move(sendStorage_); }

void LinkMemory::KeepSendStorage(ByteStorage&& storage) {
    sendStorage_ = std::move(storage);
    // Capacity decides, not length, because capacity is the memory actually held.
    if (sendStorage_.capacity() > KeptSendStorage) sendStorage_ = ByteStorage(sendStorage_.get_allocator());
}

void LinkMemory::Release() {
    Network::Release(decodeWindow_);
    decodeWindow_ = nullptr;
    ReleasePayloadRoom();
    spareBlocks_.Clear();
    sendStorage_ = ByteStorage(sendStorage_.get_allocator());
    // The pointer is kept, so a cache that fills again is still counted and released.
    if (kept_ != nullptr) kept_->Release();
}

std::size_t LinkMemory::HeldBytes() const {
    std::size_t bytes = ReadAheadSize + payloadCapacity_ + spareBlocks_.Bytes() + sendStorage_.capacity();
    if (decodeWindow_ != nullptr) bytes += DecodeWindowSize;
    if (kept_ != nullptr) bytes += kept_->Bytes();
    return bytes;
}

}  // namespace Network
