// The service's replay mode: a session recorded against the simulated
// service (a recorder on the client's connection), then replayed by a
// service that serves that recording: the same requests get the recorded
// answers byte for byte, repeated requests theirs in order, with the
// recorded timing when asked, and a request the recording lacks gets the
// chosen miss behaviour.
#include <chrono>
#include <future>

#include "FrameBytes.h"
#include "Recording/FrameRecorder.h"
#include "ReplaySession.h"
#include "ScratchDirectory.h"
#include "ServiceTesting.h"

namespace {

using namespace ServiceTesting;
using TestSupport::Bytes;
using TestSupport::FrameBytes;

template <class Msg>
Bytes Encode(Msg message) {
    if constexpr (std::is_trivially_copyable_v<Msg>) {
        Bytes bytes(sizeof(Msg));
        std::memcpy(bytes.data(), &message, sizeof(Msg));
        return bytes;
    } else {
        ByteBuffer buffer(0, true);
        SerializeMessage(buffer, message);
        return Bytes(buffer.Data(), buffer.Data() + buffer.Size());
    }
}

// A link that sends requests as frames and reads answers as frames, bytes
// as they are; with a recorder attached, each frame is appended to it, as
// the connection does for an application that records.
class FrameLink {
public:
    FrameLink(std::uint16_t port, Recording::FrameRecorder* recorder = nullptr)
        : connection_(Network::Connection::Connect("127.0.0.1", port)), recorder_(recorder) {}
    ~FrameLink() { Network::Delete(connection_); }

    bool Linked() const { return connection_ != nullptr; }

    /// Sends the request; returns the answer frame, empty when the link closed instead.
    Bytes Ask(std::uint64_t type, const Bytes& payload) {
        Send(type, payload);
        return Answer();
    }
    void Send(std::uint64_t type, const Bytes& payload) {
        const Bytes frame = FrameBytes(type, payload);
        connection_->Send(frame.data(), frame.size(), Network::NoTimeLimit);
        if (recorder_ != nullptr)
            recorder_->Append(Recording::Direction::Sent, frame.data(), frame.data() + 16,
                              static_cast<std::uint32_t>(payload.size()));
    }
    Bytes Answer() {
        Bytes frame(16);
        if (connection_->Receive(frame.data(), 16, PatienceMs) != 16) return {};
        std::uint32_t size = 0;
        std::memcpy(&size, frame.data(), sizeof size);
        frame.resize(16 + std::size_t{size});
        if (connection_->Receive(frame.data() + 16, size, PatienceMs) != size) return {};
        if (recorder_ != nullptr)
            recorder_->Append(Recording::Direction::Received, frame.data(), frame.data() + 16, size);
        return frame;
    }

private:
    Network::Connection* connection_;
    Recording::FrameRecorder* recorder_;
};

class Service {
public:
    explicit Service(ServiceOptions options) {
        options.port = 0;
        service_ = std::make_unique<DriverService>(options);
        listening_ = service_->Listen();
        if (listening_) serving_ = std::thread([this] { service_->Serve(); });
    }
    ~Service() { Stop(); }
    void Stop() {
        if (!serving_.joinable()) return;
        service_->RequestStop();
        serving_.join();
    }
    bool Listening() const { return listening_; }
    std::uint16_t Port() const { return service_->Port(); }
    std::string Log() { return service_->Log().Text(); }
    std::thread& Serving() { return serving_; }

private:
    std::unique_ptr<DriverService> service_;
    std::thread serving_;
    bool listening_ = false;
};

struct Request {
    std::uint64_t type;
    Bytes payload;
};

const Bytes GetJobs = Encode(MsgGetJobs{});

// A session with a repeated request (the job list, before and after a job
// is added) and a measurement that takes 300 ms.
const std::vector<Request> Session = {
    {MessageId::Connect, Encode(MsgConnect{0, {}, ConnectParameter})},
    {MessageId::GetJobs, GetJobs},
    {MessageId::AddJob, Encode(MsgAddJob{"demo", "blue metallic delay-ms=300", 1})},
    {MessageId::GetJobs, GetJobs},
    {MessageId::DoJob, Encode(MsgDoJob{"demo"})},
    {MessageId::GetMeasure, Encode(MsgGetMeasure{"demo"})},
    {MessageId::GetSample, Encode(MsgGetSample{"demo", 1})},
    {MessageId::GetLog, Encode(MsgGetLog{})},
    {MessageId::UserMessage, Encode(MsgUserMessage{U"Hi \u2713"})},
};

class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        Service original{ServiceOptions{}};
        ASSERT_TRUE(original.Listening());
        Recording::FrameRecorder* recorder = Recording::FrameRecorder::Open(path_.c_str());
        ASSERT_NE(recorder, nullptr);
        {
            FrameLink link(original.Port(), recorder);
            ASSERT_TRUE(link.Linked());
            for (const Request& request : Session) recorded_.push_back(link.Ask(request.type, request.payload));
        }
        Network::Delete(recorder);
        for (const Bytes& answer : recorded_) ASSERT_FALSE(answer.empty());
        ASSERT_NE(recorded_[1], recorded_[3]) << "the job list changed between the two requests";
    }

    std::unique_ptr<Service> Replay(const std::string& miss, bool timing = false) {
        return ReplayOf(path_, miss, timing);
    }
    static std::unique_ptr<Service> ReplayOf(const std::string& path, const std::string& miss, bool timing = false) {
        ServiceOptions options;
        auto script = std::make_shared<ReplayScript>();
        std::string error;
        EXPECT_TRUE(LoadReplayScript(path, *script, error)) << error;
        EXPECT_TRUE(ParseReplayMiss(miss, script->miss));
        script->timing = timing;
        options.replay = script;
        return std::make_unique<Service>(options);
    }

    TestSupport::ScratchDirectory scratch_;
    const std::string path_ = "session.pcap";
    std::vector<Bytes> recorded_;
};

TEST_F(ReplayTest, TheSameRequestsGetTheRecordedAnswersByteForByte) {
    auto replay = Replay("close");
    ASSERT_TRUE(replay->Listening());
    EXPECT_NE(replay->Log().find("replaying session.pcap (9 exchanges)"), std::string::npos) << replay->Log();
    // Every link replays from the start of the recording.
    for (int round = 0; round < 2; ++round) {
        FrameLink link(replay->Port());
        for (std::size_t i = 0; i < Session.size(); ++i)
            EXPECT_EQ(link.Ask(Session[i].type, Session[i].payload), recorded_[i]) << "request " << i;
    }
}

TEST_F(ReplayTest, ARepeatedRequestGetsItsAnswersInOrderAndTheRecordedTimingWhenAsked) {
    auto replay = Replay("close", true);
    FrameLink link(replay->Port());
    EXPECT_EQ(link.Ask(MessageId::GetJobs, GetJobs), recorded_[1]);
    EXPECT_EQ(link.Ask(MessageId::GetJobs, GetJobs), recorded_[3]);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.Ask(Session[4].type, Session[4].payload), recorded_[4]);
    // The recorded measurement took 300 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
}

TEST_F(ReplayTest, ARequestTheRecordingLacksGetsTheMissBehaviour) {
    {
        auto replay = Replay("status=42");
        FrameLink link(replay->Port());
        link.Ask(MessageId::GetJobs, GetJobs);
        link.Ask(MessageId::GetJobs, GetJobs);
        // A third job list, a raw and a serialized request the recording never held.
        EXPECT_EQ(link.Ask(MessageId::GetJobs, GetJobs),
                  FrameBytes(MessageId::GetJobs, Encode(MsgAnswerJobInfo{42, {}})));
        EXPECT_EQ(link.Ask(MessageId::DeleteJob, Encode(MsgDeleteJob{"demo"})),
                  FrameBytes(MessageId::DeleteJob, Encode(MsgAnswer{42})));
        EXPECT_EQ(link.Ask(MessageId::GetMeasure, Encode(MsgGetMeasure{"other"})),
                  FrameBytes(MessageId::GetMeasure, Encode(MsgAnswerGetMeasure{42, {}})));
        // The recording's answers still come after the misses.
        EXPECT_EQ(link.Ask(Session[5].type, Session[5].payload), recorded_[5]);
    }
    auto replay = Replay("close");
    FrameLink link(replay->Port());
    EXPECT_EQ(link.Ask(MessageId::DeleteJob, Encode(MsgDeleteJob{"demo"})), Bytes{});
    EXPECT_NE(replay->Log().find("client 1 sent a DeleteJob request (8 bytes) that the recording does not hold; "
                                 "closing its link (--replay-miss close)"),
              std::string::npos)
        << replay->Log();
}

// A recording started after the application linked holds no handshake, and
// the application must still link: a connect or net connect the recording
// does not hold gets status 0 whatever --replay-miss says, while a recorded
// one gets its recorded answer (status 5 here).
TEST_F(ReplayTest, AHandshakeTheRecordingLacksGetsStatus0AndARecordedOneItsAnswer) {
    const Bytes recordedConnect = Encode(MsgConnect{0, {}, ConnectParameter});
    const Bytes recordedAnswer = FrameBytes(MessageId::ConnectAnswer, Encode(MsgAnswer{5}));
    Recording::FrameRecorder* recorder = Recording::FrameRecorder::Open("handshake.pcap");
    ASSERT_NE(recorder, nullptr);
    const Bytes request = FrameBytes(MessageId::Connect, recordedConnect);
    recorder->Append(Recording::Direction::Sent, request.data(), request.data() + 16,
                     static_cast<std::uint32_t>(recordedConnect.size()));
    recorder->Append(Recording::Direction::Received, recordedAnswer.data(), recordedAnswer.data() + 16, 4);
    Network::Delete(recorder);

    const Bytes status0 = FrameBytes(MessageId::ConnectAnswer, Encode(MsgAnswer{0}));
    for (const char* miss : {"close", "status=42"}) {
        SCOPED_TRACE(miss);
        auto replay = ReplayOf("handshake.pcap", miss);
        FrameLink link(replay->Port());
        EXPECT_EQ(link.Ask(MessageId::Connect, recordedConnect), recordedAnswer);
        EXPECT_EQ(link.Ask(MessageId::Connect, recordedConnect), status0);  // the recorded one is used
        EXPECT_EQ(link.Ask(MessageId::Connect, Encode(MsgConnect{1, {}, 7})), status0);
        EXPECT_EQ(link.Ask(MessageId::NetConnect, Encode(MsgNetConnect{{1, 2, 3, 4}, ConnectParameter})), status0);
        EXPECT_NE(replay->Log().find("client 1 sent a NetConnect request (8 bytes) that the recording does not hold; "
                                     "answered status 0, as every handshake is"),
                  std::string::npos)
            << replay->Log();
    }
}

TEST_F(ReplayTest, ATerminateRequestEndsTheReplayingService) {
    auto replay = Replay("close");
    FrameLink link(replay->Port());
    link.Send(MessageId::Terminate, Encode(MsgTerminate{}));
    EXPECT_EQ(link.Answer(), Bytes{});
    replay->Serving().join();  // Serve returned by itself
}

}  // namespace
