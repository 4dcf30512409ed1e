// What the listener and Connection::Accept share in making a listening
// socket: the guard that closes a socket not handed over, and the backlog.
#pragma once

#include "Platform/Platform.h"

namespace Network {

/// The listening backlog: the platform's maximum.
constexpr int ListenBacklog = 0x7fffffff;

/// Closes the socket it holds when it goes out of scope.
class Closer {
public:
    explicit Closer(Platform::SocketHandle socket) : socket_(socket) {}
    ~Closer() {
        if (socket_ != Platform::InvalidSocket) Platform::CloseSocket(socket_);
    }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;

    Platform::SocketHandle Get() const { return socket_; }
    /// Hands the socket over; the guard then closes nothing.
    Platform::SocketHandle Release() {
        const Platform::SocketHandle socket = socket_;
        socket_ = Platform::InvalidSocket;
        return socket;
    }

private:
    Platform::SocketHandle socket_;
};

}  // namespace Network
