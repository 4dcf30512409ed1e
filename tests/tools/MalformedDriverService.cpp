// A stand-in for the driver service whose job list cannot be read: copied
// into a scratch directory as "OstrilanDriver.exe", it is what a client's
// Connect starts there. It listens on 127.0.0.1:8889, accepts one client,
// answers its connect, answers GetJobs with a list whose only job ends after
// its unsigned value, and ends when the client closes the link. Exits with 0
// when the client did that in turn.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "Protocol/MessageIds.h"
#include "TestPeer.h"

namespace {

void Serve(TestSupport::PeerLink& link) {
    using TestSupport::LittleEndian;
    if (link.ReadFrame().type != MessageId::Connect) throw std::runtime_error("expected the connect request");
    link.SendAnswer(MessageId::ConnectAnswer, 0);
    if (link.ReadFrame().type != MessageId::GetJobs) throw std::runtime_error("expected the job list request");
    // Status 0, one job named "demo" and its unsigned value; its signed
    // value and flag are missing.
    link.SendFrame(
        MessageId::GetJobs,
        TestSupport::Concat(
            {LittleEndian(0, 4), LittleEndian(1, 4), LittleEndian(4, 4), {'d', 'e', 'm', 'o'}, LittleEndian(7, 4)}));
    if (!link.ClosedByClient(5000)) throw std::runtime_error("the client kept the link");
}

}  // namespace

int main() { return TestSupport::RunStandInService("MalformedDriverService", &Serve); }
