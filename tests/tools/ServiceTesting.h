// A raw protocol client and a fixture that runs the simulated service in the
// test's own process on a port the system picks: what the service tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriverService.h"
#include "FrameBytes.h"
#include "Messages/RawMessages.h"
#include "Messages/SerializedMessages.h"
#include "Network/Connection.h"
#include "Protocol/MessageIds.h"
#include "ServiceStatus.h"

namespace ServiceTesting {

using namespace DriverSimulation;

inline constexpr int NoAnswer = -100000;  // a status no service gives
inline constexpr std::uint32_t PatienceMs = 10000;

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
        SendHeader(type, static_cast<std::uint32_t>(payload.size()));
        connection_->Send(payload.data(), payload.size(), Network::NoTimeLimit);
    }
    /// A frame header alone, announcing `size` bytes that never follow.
    void SendHeader(std::uint64_t type, std::uint32_t size) {
        const TestSupport::Bytes header = TestSupport::FrameHeader(type, size);
        connection_->Send(header.data(), header.size(), Network::NoTimeLimit);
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

/// Runs the service in this process on a port the system picks; stops it after the test.
class DriverServiceTest : public ::testing::Test {
protected:
    void StartService(ServiceOptions options = {}) {
        options.port = 0;
        service_ = std::make_unique<DriverService>(options);
        ASSERT_TRUE(service_->Listen());
        serving_ = std::thread([this] { service_->Serve(); });
    }
    /// True when the service's log, read over `observer`, comes to hold `text` within PatienceMs.
    static bool LogShows(RawClient& observer, const std::string& text) {
        for (int i = 0; i < 500; ++i) {
            if (observer.Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    static std::size_t Occurrences(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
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

}  // namespace ServiceTesting
