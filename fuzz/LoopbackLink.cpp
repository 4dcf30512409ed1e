/*
 * Builds a connected pair for each input from one shared listener, then lets a thread play the
 * sending peer while the caller receives on the other end.
 */
#include "LoopbackLink.h"

#include <cstdint>

#include "FuzzSupport.h"
#include "Hooks/Memory.h"
#include "Network/Listener.h"

namespace FuzzSupport {
namespace {

constexpr std::uint32_t AcceptWaitMs = 2000;

// One listener serves every input of the run; it is never closed.
Network::Listener& SharedListener() {
    static Network::Listener* const listener = [] {
        Network::Listener* made = Network::CreateListener(0, "127.0.0.1");
        Check(made != nullptr && made->Port() != 0, "no listener on 127.0.0.1");
        return made;
    }();
    return *listener;
}

}  // namespace

LoopbackLink::LoopbackLink(const unsigned char* data, std::size_t size) {
    Network::Listener& listener = SharedListener();
    local_ = Network::Connection::Connect("127.0.0.1", listener.Port());
    Check(local_ != nullptr, "Connect to the fuzz listener failed");
    peer_ = listener.AcceptConnection(AcceptWaitMs);
    Check(peer_ != nullptr, "the fuzz listener accepted no connection");
    // Sending on the constructor's own thread could block once the socket buffers fill, as nobody
    // reads from local_ until the constructor has returned.
    writer_ = std::thread([this, data, size] {
        if (size > 0) peer_->Send(data, size, Network::NoTimeLimit);
        peer_->Shutdown();
    });
}

LoopbackLink::~LoopbackLink() {
    Network::Delete(local_);
    writer_.join();
    // The writer uses peer_ until it has been joined, so peer_ is deleted last.
    Network::Delete(peer_);
}

}  // namespace FuzzSupport
