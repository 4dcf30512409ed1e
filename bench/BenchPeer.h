// What the benchmarks share: a peer that answers from bytes encoded before
// the clock runs, and bare blocking transfers through the platform seam, the
// baseline every library figure is divided by. Both sides of a bare transfer
// are plain send and receive calls on blocking sockets; nothing of the
// library's framing, buffering or decoding is in them.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "FrameBytes.h"
#include "Network/Connection.h"
#include "Network/Listener.h"

namespace Bench {

// Frames are built with the tests' one encoder.
using TestSupport::Bytes;
using TestSupport::FrameBytes;

/// The frame of the generic answer with status 0 under `type`.
Bytes StatusFrame(std::uint64_t type);

/// Sends all `length` bytes on a blocking socket; false when the link failed.
bool SendAll(Platform::SocketHandle socket, const void* data, std::uint64_t length);

/// Receives exactly `length` bytes on a blocking socket; false when the link
/// failed or closed first.
bool ReceiveAll(Platform::SocketHandle socket, void* buffer, std::uint64_t length);

/// A peer on 127.0.0.1 that accepts one link and answers every request
/// frame from pre-encoded bytes: the connect handshake with status 0, every
/// other request with `answer`. It reads and writes with blocking platform
/// calls and allocates nothing while it serves, so that its own cost is the
/// least a peer can cost. It ends when the client closes the link.
class FramePeer {
public:
    /// Listens on `port` (0: the system picks one); `answer` must outlive the peer.
    FramePeer(std::uint16_t port, const Bytes& answer);
    /// Waits for the client to close its link.
    ~FramePeer();
    FramePeer(const FramePeer&) = delete;
    FramePeer& operator=(const FramePeer&) = delete;

    bool Listening() const { return listener_ != nullptr; }
    std::uint16_t Port() const { return listener_->Port(); }

private:
    void Serve();

    Network::Listener* listener_;
    const Bytes& answer_;
    std::thread thread_;
};

/// A bare client link to 127.0.0.1:`port` on a blocking socket: the baseline
/// side of a bare transfer. Null when no link was made.
Network::Connection* BareLink(std::uint16_t port);

}  // namespace Bench
