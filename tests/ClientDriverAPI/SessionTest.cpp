// The client session under both front ends, against a scripted peer on port
// 8889: what each front end does after each outcome of the connect
// handshake (the table in Session.h), and a recorded session whose large
// answer is decoded while it arrives and recorded as it was on the wire.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>
#include <OstrilanDriverAPI/ostrilan.h>

#include <functional>
#include <string>
#include <vector>

#include "MemoryHooks.h"
#include "Network/LinkMemory.h"
#include "Protocol/MessageIds.h"
#include "Recording/RecordingReader.h"
#include "ScratchDirectory.h"
#include "TestPeer.h"

using TestSupport::Bytes;
using TestSupport::Concat;
using TestSupport::FrameBytes;
using TestSupport::LittleEndian;
using TestSupport::PeerLink;
using TestSupport::StatusBytes;
using TestSupport::TestPeer;

namespace {

constexpr std::uint16_t ServicePort = 8889;
constexpr std::int32_t DoJobStatus = 7;

struct HandshakeCase {
    const char* name;
    std::function<void(PeerLink&)> handshake;  // the peer's side of it, after reading the connect frame
    std::uint32_t timeoutMs;
    // The class: Connect's result, and whether the DoJob after it goes over the connection.
    bool classConnects;
    bool classKeeps;
    // The C interface: ostrilan_connect's result and status, and whether the link stays.
    ostrilan_result cResult;
    std::int32_t cStatus;
    bool cKeeps;
};

const std::vector<HandshakeCase>& HandshakeCases() {
    static const std::vector<HandshakeCase> cases = {
        {"answered with 0", [](PeerLink& link) { link.SendAnswer(MessageId::ConnectAnswer, 0); }, Network::NoTimeLimit,
         true, true, OSTRILAN_OK, 0, true},
        {"refused", [](PeerLink& link) { link.SendAnswer(MessageId::ConnectAnswer, 5); }, Network::NoTimeLimit, false,
         true, OSTRILAN_OK, 5, true},
        {"an answer without payload", [](PeerLink& link) { link.Write(FrameBytes(MessageId::ConnectAnswer, {})); },
         Network::NoTimeLimit, false, true, OSTRILAN_MALFORMED_ANSWER, -1, false},
        {"the peer hangs up", [](PeerLink&) {}, Network::NoTimeLimit, false, false, OSTRILAN_LINK_BROKEN, -1, false},
        {"no answer in time", [](PeerLink& link) { EXPECT_TRUE(link.ClosedByClient(5000)); }, 300, false, false,
         OSTRILAN_TIMED_OUT, -1, false},
    };
    return cases;
}

// After the handshake: a DoJob that goes over the link is answered; one
// that does not leaves the peer to see the link closed (or closes it).
void AfterHandshake(PeerLink& link, const HandshakeCase& c, bool keeps) {
    link.ReadFrame();
    c.handshake(link);
    if (!keeps) return;
    const TestSupport::Frame frame = link.ReadFrame();
    EXPECT_EQ(frame.type, MessageId::DoJob) << c.name;
    link.SendAnswer(MessageId::DoJob, DoJobStatus);
}

}  // namespace

TEST(HandshakeOutcomes, TheClassKeepsAFailedHandshakesLinkAndTheCInterfaceDropsIt) {
    for (const HandshakeCase& c : HandshakeCases()) {
        SCOPED_TRACE(c.name);
        {
            TestPeer peer(ServicePort);
            ASSERT_TRUE(peer.Listening()) << "port 8889 is taken";
            peer.Serve([&](PeerLink& link) { AfterHandshake(link, c, c.classKeeps); });
            OstrilanRemoteDriver driver;
            driver.SetRequestTimeout(c.timeoutMs);
            testing::internal::CaptureStdout();
            EXPECT_EQ(driver.Connect(), c.classConnects);
            EXPECT_EQ(driver.DoJob("J1"), c.classKeeps ? DoJobStatus : NotConnected);
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(peer.Join());
        }
        {
            TestPeer peer(ServicePort);
            ASSERT_TRUE(peer.Listening()) << "port 8889 is taken";
            peer.Serve([&](PeerLink& link) { AfterHandshake(link, c, c.cKeeps); });
            ostrilan_driver* driver = ostrilan_driver_new();
            ostrilan_set_timeout(driver, c.timeoutMs);
            std::int32_t status = -1;
            EXPECT_EQ(ostrilan_connect(driver, &status), c.cResult);
            EXPECT_EQ(status, c.cStatus);
            EXPECT_EQ(ostrilan_is_connected(driver), c.cKeeps ? 1 : 0);
            status = -1;
            EXPECT_EQ(ostrilan_do_job(driver, "J1", &status), c.cKeeps ? OSTRILAN_OK : OSTRILAN_NOT_CONNECTED);
            EXPECT_EQ(status, c.cKeeps ? DoJobStatus : -1);
            ostrilan_driver_free(driver);
            ASSERT_TRUE(peer.Join());
        }
    }
}

// A recorded answer takes the route of any other: decoded while it arrives
// through the link's window, never held whole, while the recording gets
// every byte of both directions as it passes.
TEST(RecordedSession, ALargeAnswerIsDecodedWhileItArrivesAndRecordedAsOnTheWire) {
    constexpr std::size_t ImageBytes = 3u << 20;
    const Bytes answer = FrameBytes(
        MessageId::GetMeasure, Concat({StatusBytes(0), LittleEndian(0, 4), LittleEndian(1, 4), LittleEndian(15, 4),
                                       LittleEndian(ImageBytes, 4), Bytes(ImageBytes, 'a'), LittleEndian(ImageBytes, 4),
                                       Bytes(ImageBytes, 'b'), Bytes(7 * 8, 0)}));
    const Bytes connectAnswer = FrameBytes(MessageId::ConnectAnswer, StatusBytes(0));
    TestSupport::ScratchDirectory scratch;
    TestSupport::CountingMemory memory;  // before the peer's thread: the functions serve it too
    std::vector<Bytes> sent;
    TestPeer peer(ServicePort);
    ASSERT_TRUE(peer.Listening()) << "port 8889 is taken";
    peer.Serve([&](PeerLink& link) {
        TestSupport::Frame frame = link.ReadFrame();
        sent.push_back(FrameBytes(frame.type, frame.payload));
        link.Write(connectAnswer);
        frame = link.ReadFrame();
        sent.push_back(FrameBytes(frame.type, frame.payload));
        link.Write(answer);
        EXPECT_TRUE(link.ClosedByClient(5000));
    });
    {
        OstrilanRemoteDriver driver;
        ASSERT_TRUE(driver.StartRecording("session.pcap"));
        ASSERT_TRUE(driver.Connect());
        OstrilanMeasurementsFull result;
        driver.GetMeasure("J1", result);
        ASSERT_EQ(result.imagesByAngle.size(), 1u);
        EXPECT_EQ(result.imagesByAngle.begin()->second.bytes1, Bytes(ImageBytes, 'a'));
        EXPECT_EQ(result.imagesByAngle.begin()->second.bytes2, Bytes(ImageBytes, 'b'));
    }
    ASSERT_TRUE(peer.Join());
    EXPECT_LE(memory.Counters().largestRequest, Network::LinkMemory::DecodeWindowSize)
        << "the answer was held whole besides its decoded record";

    const Recording::RecordingContents recording = Recording::ReadRecording("session.pcap");
    ASSERT_TRUE(recording.error.empty()) << recording.error;
    ASSERT_EQ(recording.frames.size(), 4u);
    ASSERT_EQ(sent.size(), 2u);
    const Bytes onTheWire[] = {sent[0], connectAnswer, sent[1], answer};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(recording.frames[i].direction,
                  i % 2 == 0 ? Recording::Direction::Sent : Recording::Direction::Received);
        EXPECT_TRUE(recording.frames[i].Bytes() == onTheWire[i]) << "frame " << i;
    }
}
