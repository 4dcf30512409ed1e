// A stand-in for the driver service that refuses the job list: copied into a
// scratch directory as "OstrilanDriver.exe", it is what an application's
// Connect starts there. It listens on 127.0.0.1:8889, accepts one client,
// answers its connect, answers GetJobs with a non-zero status and a list of
// long names (which the client must drop), and ends on the client's
// terminate request. Exits with 0 when the client did all of that in turn.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "Messages/SerializedMessages.h"
#include "Protocol/MessageIds.h"
#include "TestPeer.h"

namespace {

constexpr std::int32_t Refused = 7;

void Expect(const TestSupport::Frame& frame, std::uint64_t type, const char* what) {
    if (frame.type != type) throw std::runtime_error(std::string("expected ") + what);
}

void Serve(TestSupport::PeerLink& link) {
    Expect(link.ReadFrame(), MessageId::Connect, "the connect request");
    link.SendAnswer(MessageId::ConnectAnswer, 0);
    Expect(link.ReadFrame(), MessageId::GetJobs, "the job list request");
    MsgAnswerJobInfo answer;
    answer.status = Refused;
    for (int job = 0; job < 3; ++job)
        answer.jobs.push_back(
            {"a job name well beyond the small-string size, number " + std::to_string(job), 1, 2, true});
    link.Connection().RegisterSerializer<MsgAnswerJobInfo>(MessageId::GetJobs, &SerializeMessage);
    link.Connection().SendMessage(MessageId::GetJobs, answer);
    Expect(link.ReadFrame(), MessageId::Terminate, "the terminate request");
}

}  // namespace

int main() { return TestSupport::RunStandInService("RefusingDriverService", &Serve); }
