// The simulated service in this process, on a port the system picks, driven
// by raw protocol clients: what the exported class cannot do (a Cancel on the
// link that waits for the measurement, a link that closes mid-measurement, a
// malformed frame) and what a client never sees (the service stopping).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "DriverService.h"
#include "Messages/RawMessages.h"
#include "Messages/SerializedMessages.h"
#include "Network/Connection.h"
#include "Protocol/MessageIds.h"
#include "ServiceStatus.h"

namespace {

using namespace DriverSimulation;

constexpr int NoAnswer = -100000;  // a status no service gives
constexpr std::uint32_t PatienceMs = 10000;

// A client that speaks the protocol frame by frame, registered as the
// exported class registers itself. Every wait gives up after PatienceMs.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : connection_(Network::Connection::Connect("127.0.0.1", port)) {
        if (connection_ == nullptr) return;
        connection_->RegisterDeserializer<MsgAnswerJobInfo>(MessageId::GetJobs, &SerializeMessage);
        connection_->RegisterDeserializer<MsgAnswerGetLog>(MessageId::GetLog, &SerializeMessage);
        connection_->RegisterDeserializer<MsgAnswerGetSample>(MessageId::GetSample, &SerializeMessage);
        connection_->RegisterDeserializer<MsgAnswerGetMeasure>(MessageId::GetMeasure, &SerializeMessage);
        connection_->RegisterSerializer<MsgDeleteJob>(MessageId::DeleteJob, &SerializeMessage);
        connection_->RegisterSerializer<MsgGetSample>(MessageId::GetSample, &SerializeMessage);
        connection_->RegisterSerializer<MsgAddJob>(MessageId::AddJob, &SerializeMessage);
        connection_->RegisterSerializer<MsgDoJob>(MessageId::DoJob, &SerializeMessage);
        connection_->RegisterSerializer<MsgUserMessage>(MessageId::UserMessage, &SerializeMessage);
        connection_->RegisterSerializer<MsgGetMeasure>(MessageId::GetMeasure, &SerializeMessage);
    }
    ~RawClient() { Network::Delete(connection_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Linked() const { return connection_ != nullptr; }
    Network::Connection& Link() { return *connection_; }

    template <class Msg>
    void Send(std::uint64_t type, Msg message) {
        connection_->SendMessage(type, message);
    }
    void SendRaw(std::uint64_t type, const std::vector<std::uint8_t>& payload) {
        const std::uint32_t size = static_cast<std::uint32_t>(payload.size());
        std::uint8_t header[16] = {};
        for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(size >> (8 * i));
        for (int i = 0; i < 8; ++i) header[8 + i] = static_cast<std::uint8_t>(type >> (8 * i));
        connection_->Send(header, sizeof header, Network::NoTimeLimit);
        connection_->Send(payload.data(), payload.size(), Network::NoTimeLimit);
    }

    template <class Msg>
    bool Await(std::uint64_t type, Msg& message) {
        return connection_->State(Network::StateReadable, PatienceMs) &&
               connection_->ReceiveMessage(type, message, PatienceMs);
    }
    int Status(std::uint64_t type) {
        MsgAnswer answer;
        return Await(type, answer) ? answer.status : NoAnswer;
    }
    /// True when the service closes the link within PatienceMs.
    bool ClosedByService() {
        std::uint8_t byte;
        return connection_->State(Network::StateReadable, PatienceMs) && connection_->Receive(&byte, 1, 1000) == 0;
    }

    int AddJob(const std::string& name, const std::string& data, unsigned parameter = 0) {
        Send(MessageId::AddJob, MsgAddJob{name, data, parameter});
        return Status(MessageId::AddJob);
    }
    int DoJob(const std::string& name) {
        Send(MessageId::DoJob, MsgDoJob{name});
        return Status(MessageId::DoJob);
    }
    int DeleteJob(const std::string& name) {
        Send(MessageId::DeleteJob, MsgDeleteJob{name});
        return Status(MessageId::DeleteJob);
    }
    int Cancel() {
        Send(MessageId::Cancel, MsgCancel{});
        return Status(MessageId::Cancel);
    }
    std::vector<JobAdvancedInfo> Jobs() {
        Send(MessageId::GetJobs, MsgGetJobs{});
        MsgAnswerJobInfo answer;
        return Await(MessageId::GetJobs, answer) ? answer.jobs : std::vector<JobAdvancedInfo>{};
    }
    std::string Log() {
        Send(MessageId::GetLog, MsgGetLog{});
        MsgAnswerGetLog answer;
        return Await(MessageId::GetLog, answer) ? answer.log : std::string("(no answer)");
    }
    MsgAnswerGetMeasure Measure(const std::string& name) {
        Send(MessageId::GetMeasure, MsgGetMeasure{name});
        MsgAnswerGetMeasure answer;
        answer.status = NoAnswer;
        Await(MessageId::GetMeasure, answer);
        return answer;
    }

    /// Waits until the service's log shows `name` being measured.
    bool WaitUntilMeasuring(const std::string& name) {
        for (int i = 0; i < 500; ++i) {
            if (Log().find("measuring job \"" + name + "\"") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    /// The statuses of the next `count` generic answers, by type, in
    /// whatever order they come.
    std::map<std::uint64_t, int> Answers(int count) {
        std::map<std::uint64_t, int> answers;
        for (int i = 0; i < count; ++i) {
            std::uint8_t frame[20];
            if (!connection_->State(Network::StateReadable, PatienceMs) ||
                connection_->Receive(frame, sizeof frame, PatienceMs) != sizeof frame)
                break;
            std::uint64_t type = 0;
            std::int32_t status = 0;
            for (int b = 0; b < 8; ++b) type |= std::uint64_t{frame[8 + b]} << (8 * b);
            std::memcpy(&status, frame + 16, sizeof status);
            answers[type] = status;
        }
        return answers;
    }

private:
    Network::Connection* connection_;
};

class DriverServiceTest : public ::testing::Test {
protected:
    void StartService(ServiceOptions options = {}) {
        options.port = 0;
        service_ = std::make_unique<DriverService>(options);
        ASSERT_TRUE(service_->Listen());
        serving_ = std::thread([this] { service_->Serve(); });
    }
    void TearDown() override {
        if (!service_) return;
        service_->RequestStop();
        serving_.join();
    }
    std::uint16_t Port() const { return service_->Port(); }

    std::unique_ptr<DriverService> service_;
    std::thread serving_;
};

TEST_F(DriverServiceTest, ACancelOnAnyLinkEndsTheMeasurementInProgress) {
    StartService();
    for (const bool sameLink : {false, true}) {
        RawClient measuring(Port());
        RawClient other(Port());
        ASSERT_TRUE(measuring.Linked() && other.Linked());
        const std::string job = sameLink ? "slow-same" : "slow-other";
        ASSERT_EQ(measuring.AddJob(job, "delay-ms=60000"), StatusOk);
        measuring.Send(MessageId::DoJob, MsgDoJob{job});
        ASSERT_TRUE(other.WaitUntilMeasuring(job));
        // The measuring session keeps reading, so its own link can cancel
        // too; the two answers then come in either order.
        if (sameLink) {
            measuring.Send(MessageId::Cancel, MsgCancel{});
            const std::map<std::uint64_t, int> expected = {{MessageId::DoJob, StatusCancelled},
                                                           {MessageId::Cancel, StatusOk}};
            EXPECT_EQ(measuring.Answers(2), expected);
        } else {
            EXPECT_EQ(other.Cancel(), StatusOk);
            EXPECT_EQ(measuring.Status(MessageId::DoJob), StatusCancelled);
        }
        EXPECT_EQ(other.Cancel(), StatusNothingToCancel) << job;
        const auto jobs = other.Jobs();
        const auto found = std::find_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j.name == job; });
        ASSERT_NE(found, jobs.end());
        EXPECT_EQ(found->signedValue, 0) << "a cancelled run does not count";
        EXPECT_FALSE(found->flag);
        EXPECT_EQ(other.Measure(job).status, StatusNoResults);
    }
}

TEST_F(DriverServiceTest, AJobBeingMeasuredIsBusyForEveryOtherRequestOnIt) {
    StartService();
    RawClient measuring(Port());
    RawClient other(Port());
    ASSERT_EQ(measuring.AddJob("slow", "delay-ms=60000"), StatusOk);
    ASSERT_EQ(measuring.AddJob("quick", ""), StatusOk);
    measuring.Send(MessageId::DoJob, MsgDoJob{"slow"});
    ASSERT_TRUE(other.WaitUntilMeasuring("slow"));
    EXPECT_EQ(other.DeleteJob("slow"), StatusBusy);
    EXPECT_EQ(measuring.DoJob("quick"), StatusBusy) << "one measurement at a time per link";
    EXPECT_EQ(other.DoJob("quick"), StatusOk) << "other links measure meanwhile";
    EXPECT_EQ(other.Cancel(), StatusOk);
    EXPECT_EQ(measuring.Status(MessageId::DoJob), StatusCancelled);
    EXPECT_EQ(other.DeleteJob("slow"), StatusOk);
}

TEST_F(DriverServiceTest, AMeasurementWithATimeCompletesOnItsOwn) {
    ServiceOptions options;
    options.jobDefaults.measureDelayMs = 30;
    StartService(options);
    RawClient client(Port());
    ASSERT_EQ(client.AddJob("timed", "samples=2"), StatusOk);
    for (int run = 1; run <= 3; ++run) EXPECT_EQ(client.DoJob("timed"), StatusOk) << "run " << run;
    const auto jobs = client.Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].signedValue, 3);
    EXPECT_TRUE(jobs[0].flag);
    const auto measure = client.Measure("timed");
    ASSERT_EQ(measure.status, StatusOk);
    EXPECT_EQ(measure.measurements.measurementsByAngle.begin()->second.integer32, 2);
}

TEST_F(DriverServiceTest, ALinkThatClosesMidMeasurementAbandonsItAndOthersGoOn) {
    StartService();
    RawClient other(Port());
    {
        RawClient leaving(Port());
        ASSERT_EQ(leaving.AddJob("slow", "delay-ms=60000"), StatusOk);
        leaving.Send(MessageId::DoJob, MsgDoJob{"slow"});
        ASSERT_TRUE(other.WaitUntilMeasuring("slow"));
    }
    // The abandoned measurement frees its job without a run.
    int deleted = NoAnswer;
    for (int i = 0; i < 500 && (deleted = other.DeleteJob("slow")) == StatusBusy; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(deleted, StatusOk);
    EXPECT_NE(other.Log().find("measurement of job \"slow\" abandoned"), std::string::npos);
    RawClient later(Port());
    EXPECT_EQ(later.AddJob("next", ""), StatusOk);
}

TEST_F(DriverServiceTest, AFrameItCannotServeClosesOnlyThatLink) {
    StartService();
    const struct {
        const char* name;
        std::uint64_t type;
        std::vector<std::uint8_t> payload;
    } cases[] = {
        {"a type the protocol lacks", 13, {0}},
        {"a type-0 frame", 0, {0}},
        {"a serialized request cut short", MessageId::AddJob, {5, 0, 0, 0, 'a'}},
        {"an empty payload", MessageId::GetJobs, {}},
    };
    RawClient bystander(Port());
    for (const auto& c : cases) {
        RawClient sender(Port());
        ASSERT_TRUE(sender.Linked());
        sender.SendRaw(c.type, c.payload);
        EXPECT_TRUE(sender.ClosedByService()) << c.name;
        EXPECT_EQ(bystander.AddJob(c.name, ""), StatusOk) << c.name;
    }
}

TEST_F(DriverServiceTest, TerminateDuringAMeasurementStopsTheServiceAndClosesEveryLink) {
    StartService();
    RawClient measuring(Port());
    RawClient idle(Port());
    RawClient terminating(Port());
    ASSERT_EQ(measuring.AddJob("slow", "delay-ms=60000"), StatusOk);
    measuring.Send(MessageId::DoJob, MsgDoJob{"slow"});
    ASSERT_TRUE(terminating.WaitUntilMeasuring("slow"));
    terminating.Send(MessageId::Terminate, MsgTerminate{});
    EXPECT_TRUE(measuring.ClosedByService()) << "no answer to the abandoned DoJob, just the close";
    EXPECT_TRUE(idle.ClosedByService());
    serving_.join();  // Serve returned by itself
    const std::uint16_t port = Port();
    service_.reset();
    EXPECT_EQ(Network::Connection::Connect("127.0.0.1", port), nullptr) << "the listener is closed";
}

TEST_F(DriverServiceTest, TheImageSizeOptionSetsEveryImage) {
    ServiceOptions options;
    options.imageSize = {1024, 1024};
    StartService(options);
    RawClient client(Port());
    ASSERT_EQ(client.AddJob("big", ""), StatusOk);
    ASSERT_EQ(client.DoJob("big"), StatusOk);
    const auto started = std::chrono::steady_clock::now();
    const auto answer = client.Measure("big");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(answer.status, StatusOk);
    std::size_t bytes = 0;
    for (const auto& [angle, image] : answer.measurements.imagesByAngle) {
        EXPECT_EQ(image.bytes1.size(), 1024u * 1024u);
        EXPECT_EQ(image.bytes2.size(), 1024u * 1024u);
        EXPECT_EQ(image.info.value1, 1024);
        bytes += image.bytes1.size() + image.bytes2.size();
    }
    EXPECT_EQ(answer.measurements.imagesByAngle.size(), 5u);
    RecordProperty("GetMeasureMiB", std::to_string(bytes >> 20));
    RecordProperty("GetMeasureMs", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace
