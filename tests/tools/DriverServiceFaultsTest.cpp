// The faults the service puts into its answers (--fault, fault= in a job's
// data), as the client's request core sees them: the outcome that the class,
// the C interface and the Python package each turn into their own result.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/ByteBufferException.h>

#include "ClientDriverAPI/RequestCore.h"
#include "ServiceTesting.h"

namespace {

using namespace ServiceTesting;
using ClientDriverAPI::Outcome;

// The client gives up on an answer after this; only silent and wrong-id need it.
constexpr std::uint32_t DeadlineMs = 400;

enum class Ask { AddJob, GetJobs, DoJob, GetMeasure };

struct Seen {
    Outcome outcome;
    int status;  ///< when Answered
};

// A client link registered as the library registers its own.
class FaultClient {
public:
    explicit FaultClient(std::uint16_t port) : connection_(Network::Connection::Connect("127.0.0.1", port)) {
        if (connection_ != nullptr) ClientDriverAPI::RegisterSerializers(*connection_);
    }
    ~FaultClient() { Network::Delete(connection_); }
    FaultClient(const FaultClient&) = delete;
    FaultClient& operator=(const FaultClient&) = delete;

    Seen Request(Ask ask) {
        switch (ask) {
            case Ask::AddJob: return Exchange<MsgAnswer>(MessageId::AddJob, MsgAddJob{"added", "", 0});
            case Ask::GetJobs: return Exchange<MsgAnswerJobInfo>(MessageId::GetJobs, MsgGetJobs{});
            case Ask::DoJob: return Exchange<MsgAnswer>(MessageId::DoJob, MsgDoJob{"j"});
            case Ask::GetMeasure: return Exchange<MsgAnswerGetMeasure>(MessageId::GetMeasure, MsgGetMeasure{"j"});
        }
        return {Outcome::NotConnected, 0};
    }

private:
    template <class Answer, class Request>
    Seen Exchange(std::uint64_t type, Request request) {
        if (connection_ == nullptr) return {Outcome::NotConnected, 0};
        Answer answer;
        try {
            const Outcome outcome = ClientDriverAPI::RequestAnswer(*connection_, type, request, answer, DeadlineMs);
            return {outcome, answer.status};
        } catch (const ByteBufferException&) {
            return {Outcome::MalformedAnswer, 0};  // the class throws it on; the C interface returns this
        }
    }

    Network::Connection* connection_;
};

TEST_F(DriverServiceTest, EachFaultModeGivesTheClientItsOwnOutcome) {
    constexpr int AnyStatus = -1;  // answered, with a status that is not 0
    const struct {
        const char* fault;    ///< --fault, or empty
        const char* jobData;  ///< the data of job "j", added (and measured) before
        Ask ask;
        Outcome outcome;
        int status;
        const char* logged;  ///< the fault the log names; empty: none applies
    } cases[] = {
        {"add-job:silent", "", Ask::AddJob, Outcome::TimedOut, 0, "add-job:silent"},
        {"add-job:delay=150", "", Ask::AddJob, Outcome::Answered, StatusOk, "add-job:delay=150"},
        {"add-job:close", "", Ask::AddJob, Outcome::LinkBroken, 0, "add-job:close"},
        {"add-job:cut", "", Ask::AddJob, Outcome::LinkBroken, 0, "add-job:cut"},
        {"get-jobs:cut", "", Ask::GetJobs, Outcome::LinkBroken, 0, "get-jobs:cut"},
        {"add-job:garbage", "", Ask::AddJob, Outcome::Answered, AnyStatus, "add-job:garbage"},
        {"get-jobs:garbage", "", Ask::GetJobs, Outcome::MalformedAnswer, 0, "get-jobs:garbage"},
        {"add-job:status=42", "", Ask::AddJob, Outcome::Answered, 42, "add-job:status=42"},
        {"get-jobs:status=-1", "", Ask::GetJobs, Outcome::Answered, -1, "get-jobs:status=-1"},
        {"add-job:wrong-id", "", Ask::AddJob, Outcome::TimedOut, 0, "add-job:wrong-id"},
        {"any:status=3", "", Ask::GetJobs, Outcome::Answered, 3, "get-jobs:status=3"},
        {"get-jobs:close", "", Ask::AddJob, Outcome::Answered, StatusOk, ""},  // another request's fault
        {"", "fault=get-measure:cut", Ask::GetMeasure, Outcome::LinkBroken, 0, "get-measure:cut"},
        {"", "delay-ms=30 fault=do-job:status=77", Ask::DoJob, Outcome::Answered, 77, "do-job:status=77"},
        {"", "fault=do-job:silent", Ask::DoJob, Outcome::TimedOut, 0, "do-job:silent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + c.jobData);
        ServiceOptions options;
        if (*c.fault != '\0') {
            FaultRule rule;
            ASSERT_TRUE(ParseFaultRule(c.fault, rule));
            options.faults.push_back(rule);
        }
        StartService(options);
        if (*c.jobData != '\0') {
            RawClient setup(Port());
            ASSERT_EQ(setup.AddJob("j", c.jobData), StatusOk);
            if (c.ask == Ask::GetMeasure) {
                ASSERT_EQ(setup.DoJob("j"), StatusOk);
            }
        }
        const auto started = std::chrono::steady_clock::now();
        const Seen seen = FaultClient(Port()).Request(c.ask);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(static_cast<int>(seen.outcome), static_cast<int>(c.outcome));
        if (c.outcome == Outcome::Answered) {
            if (c.status == AnyStatus) {
                EXPECT_NE(seen.status, StatusOk);
            } else {
                EXPECT_EQ(seen.status, c.status);
            }
        }
        if (std::string(c.fault).find("delay=") != std::string::npos) {
            EXPECT_GE(took, std::chrono::milliseconds(150)) << "the answer waits out its delay";
        }
        // The fault is logged, and the service goes on serving. The link is
        // closed before the service stops, as a client would close it.
        const std::string log = RawClient(Port()).Log();
        EXPECT_NE(log.find("service started"), std::string::npos) << log;
        const std::string logged = std::string("fault ") + c.logged + " in the answer";
        EXPECT_EQ(log.find(logged) != std::string::npos, *c.logged != '\0') << log;
        TearDown();
        service_.reset();
    }
}

}  // namespace
