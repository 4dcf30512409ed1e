// The server side of the transport: a listening socket bound to one address.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Network {

class Connection;

/// What one accept came to.
struct AcceptResult {
    Connection* connection = nullptr;  ///< the accepted link (destroy with Delete), or null
    bool failed = false;               ///< no link although a peer was waiting, or the wait itself failed
    std::uint32_t systemError = 0;     ///< the system's code of a failed accept; 0 when it was memory
};

/// A socket listening on one address and port; accepts connection after
/// connection and closes its socket when destroyed.
class Listener {
public:
    explicit Listener(Platform::SocketHandle socket);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    /// Waits at most `timeoutMs` for a peer and returns its connection
    /// (non-blocking, no-delay, like a connection made by Connect; destroy
    /// with Delete), or null when none came or it could not be accepted.
    Connection* AcceptConnection(std::uint32_t timeoutMs);

    /// As AcceptConnection, saying whether a missing link is a failure (the
    /// descriptor limit, no memory) rather than no peer within the limit.
    /// Nothing is reported: a server that retries reports once, not per try.
    AcceptResult Accept(std::uint32_t timeoutMs);

    /// The port the listener is bound to (the one the system picked for port 0).
    std::uint16_t Port() const;

    Platform::SocketHandle socketHandle;
};

/// Binds a listener to `BindAddress` (a dotted IPv4 address, or a name that
/// is resolved) and `port` (0: the system picks one), never to all interfaces
/// unless the address says so. Null on failure: code 4 for a null address,
/// code 14 for a name that cannot be resolved. Destroy with Delete.
Listener* CreateListener(std::uint16_t port, const char* BindAddress);

}  // namespace Network
