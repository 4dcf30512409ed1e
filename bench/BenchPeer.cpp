/*
 * Plays the far end of a benchmark link: a thread accepts one client, reads each request whole and
 * sends back a ready frame until a transfer fails. SendAll and ReceiveAll carry both this loop and
 * the bare client side. The client has to close its link before the peer is destroyed, or the
 * destructor keeps waiting.
 */
#include "BenchPeer.h"

#include "Network/MessageHeader.h"
#include "Protocol/MessageIds.h"

namespace Bench {
namespace {

// One call moves fewer than 2^31 bytes: the seam takes a signed 32-bit count.
std::int32_t Chunk(std::uint64_t outstanding) {
    // Capped at 1 GiB; the calling loops ask again for the rest, so 2.5 GiB takes at least three
    // calls.
    return static_cast<std::int32_t>(outstanding > 0x40000000u ? 0x40000000u : outstanding);
}

}  // namespace

Bytes StatusFrame(std::uint64_t type) { return FrameBytes(type, Bytes(4, 0)); }

bool SendAll(Platform::SocketHandle socket, const void* data, std::uint64_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const std::int64_t sent = Platform::SendSome(socket, bytes, Chunk(length));
        if (sent <= 0) return false;
        bytes += sent;
        length -= static_cast<std::uint64_t>(sent);
    }
    return true;
}

bool ReceiveAll(Platform::SocketHandle socket, void* buffer, std::uint64_t length) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const std::int64_t got = Platform::ReceiveSome(socket, bytes, Chunk(length));
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

FramePeer::FramePeer(std::uint16_t port, const Bytes& answer)
    : listener_(Network::CreateListener(port, "127.0.0.1")), answer_(answer) {
    // Started in the body, once both members that Serve uses are set; without a listener no thread
    // runs.
    if (listener_ != nullptr) thread_ = std::thread([this] { Serve(); });
}

FramePeer::~FramePeer() {
    // Serve uses the listener, so the thread must end before it is deleted.
    if (thread_.joinable()) thread_.join();
    Network::Delete(listener_);
}

void FramePeer::Serve() {
    Network::Connection* link = listener_->AcceptConnection(10000);
    if (link == nullptr) return;
    const Platform::SocketHandle socket = link->socketHandle;
    // The transfer loops take any result of 0 or less as the end of the link, so calls must wait
    // for data.
    Platform::SetNonBlocking(socket, false);
    const Bytes connected = StatusFrame(MessageId::ConnectAnswer);
    // Requests are small; a larger one is read through this buffer piece by piece.
    unsigned char request[4096];
    for (;;) {
        Network::MessageHeader header;
        if (!ReceiveAll(socket, &header, sizeof header)) break;
        bool whole = true;
        // The payload is not looked at, but must be drained so that the next header is read from
        // its first byte: 10000 bytes go as 4096, 4096 and 1808.
        for (std::uint64_t left = header.size; left > 0 && whole;) {
            const std::uint64_t piece = left < sizeof request ? left : sizeof request;
            whole = ReceiveAll(socket, request, piece);
            left -= piece;
        }
        if (!whole) break;
        const Bytes& answer = header.type == MessageId::Connect ? connected : answer_;
        if (!SendAll(socket, answer.data(), answer.size())) break;
    }
    Network::Delete(link);
}

Network::Connection* BareLink(std::uint16_t port) {
    Network::Connection* link = Network::Connection::Connect("127.0.0.1", port);
    if (link != nullptr) Platform::SetNonBlocking(link->socketHandle, false);
    return link;
}

}  // namespace Bench
