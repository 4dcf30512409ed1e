// A connected pair of library connections over 127.0.0.1, on a port the
// system picks, whose far end plays a peer that sends a fixed run of bytes.
#pragma once

#include <cstddef>
#include <thread>

#include "Network/Connection.h"

namespace FuzzSupport {

/// `Local()` is the side under test, made by Connection::Connect. The peer,
/// accepted by a Listener, sends the `size` bytes at `data` from a thread of
/// its own and then shuts the stream, so a read past them sees the peer gone
/// instead of waiting. The bytes must stay alive until the link is destroyed.
class LoopbackLink {
public:
    LoopbackLink(const unsigned char* data, std::size_t size);
    /// Closes the side under test first, which ends a send that is still
    /// blocked on it, then waits for the peer's thread.
    ~LoopbackLink();
    LoopbackLink(const LoopbackLink&) = delete;
    LoopbackLink& operator=(const LoopbackLink&) = delete;

    Network::Connection& Local() { return *local_; }

private:
    Network::Connection* local_ = nullptr;
    Network::Connection* peer_ = nullptr;
    std::thread writer_;
};

}  // namespace FuzzSupport
