// A stand-in for the driver service that never answers a request: copied
// into a scratch directory as "OstrilanDriver.exe", it is what a client's
// Connect starts there. It listens on 127.0.0.1:8889, accepts one client,
// answers its connect, takes its next request and then stays silent until
// the client closes the link, which a client with a time limit does when the
// limit has passed. Exits with 0 when the client did that within a minute.
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "Protocol/MessageIds.h"
#include "TestPeer.h"

namespace {

// Far beyond the time limits and margins of the tests that use it, so that
// a client that does not give up is seen failing, not passing.
constexpr std::uint32_t PatienceMs = 60000;

void Serve(TestSupport::PeerLink& link) {
    if (link.ReadFrame().type != MessageId::Connect) throw std::runtime_error("expected the connect request");
    link.SendAnswer(MessageId::ConnectAnswer, 0);
    link.ReadFrame();
    if (!link.ClosedByClient(PatienceMs)) throw std::runtime_error("the client kept the link");
}

}  // namespace

int main() { return TestSupport::RunStandInService("SilentDriverService", &Serve); }
