// The exported class against a scripted peer on 127.0.0.1:8889: the exact
// handshake frames, the results, the reports on standard output.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <chrono>

#include "MemoryHooks.h"
#include "ScratchDirectory.h"
#include "TestPeer.h"

using TestSupport::Bytes;
using TestSupport::Frame;
using TestSupport::PeerLink;
using TestSupport::TestPeer;

namespace {

constexpr std::uint16_t ServicePort = 8889;

class OstrilanRemoteDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.Listening()) << "port 8889 is taken";
        Network::SetErrorHandler(nullptr);
    }
    void TearDown() override { EXPECT_TRUE(peer.Join()); }

    TestPeer peer{ServicePort};
};

Bytes WithoutHeaderPadding(const Frame& frame) { return frame.payload; }

TEST_F(OstrilanRemoteDriverTest, ConnectSendsTheConnectFrameAndAwaitsType1) {
    std::promise<Frame> seen;
    peer.Serve([&](PeerLink& link) {
        seen.set_value(link.ReadFrame());
        link.SendAnswer(1, 0);
        EXPECT_TRUE(link.Silent(200));  // exactly one frame
    });
    OstrilanRemoteDriver driver;
    EXPECT_TRUE(driver.Connect());
    const Frame frame = seen.get_future().get();
    EXPECT_EQ(frame.size, 8u);
    EXPECT_EQ(frame.type, 1u);
    EXPECT_EQ(TestSupport::Hex(WithoutHeaderPadding(frame)), "00 00 00 00 C0 D4 01 00");
}

TEST_F(OstrilanRemoteDriverTest, NetConnectIsAnsweredUnderType1Only) {
    std::promise<Frame> seen;
    peer.Serve([&](PeerLink& link) {
        seen.set_value(link.ReadFrame());
        link.SendAnswer(7, 0);  // not the awaited id: reported and dropped
        link.SendAnswer(1, 0);
    });
    testing::internal::CaptureStdout();
    OstrilanRemoteDriver driver;
    unsigned char address[4] = {0x0A, 0x00, 0x00, 0x01};
    const bool linked = driver.NetConnect(address);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(linked);
    const Frame frame = seen.get_future().get();
    EXPECT_EQ(frame.size, 8u);
    EXPECT_EQ(frame.type, 7u);
    EXPECT_EQ(TestSupport::Hex(frame.payload), "0A 00 00 01 C0 D4 01 00");
    EXPECT_NE(output.find("We encounter unknown and unexpected message with type 7. Message will be skipped\n"),
              std::string::npos)
        << output;
}

TEST_F(OstrilanRemoteDriverTest, ANonZeroHandshakeStatusKeepsTheLink) {
    std::promise<Frame> terminate;
    peer.Serve([&](PeerLink& link) {
        link.ReadFrame();
        link.SendAnswer(1, -1);
        terminate.set_value(link.ReadFrame());
    });
    OstrilanRemoteDriver driver;
    EXPECT_FALSE(driver.Connect());
    driver.Terminate();  // still linked: the terminate frame goes out
    const Frame frame = terminate.get_future().get();
    EXPECT_EQ(frame.size, 1u);
    EXPECT_EQ(frame.type, 3u);
    EXPECT_EQ(frame.payload, Bytes{0});
}

TEST_F(OstrilanRemoteDriverTest, ALinkThatBreaksDuringTheHandshakeGivesFalse) {
    peer.Serve([&](PeerLink& link) { link.ReadFrame(); });
    OstrilanRemoteDriver driver;
    EXPECT_FALSE(driver.Connect());
}

TEST_F(OstrilanRemoteDriverTest, CopiesShareOneLink) {
    std::promise<Frame> terminate;
    peer.Serve([&](PeerLink& link) {
        link.ReadFrame();
        link.SendAnswer(1, 0);
        terminate.set_value(link.ReadFrame());
        EXPECT_TRUE(link.ClosedByClient(5000));  // the last holder closed it
    });
    OstrilanRemoteDriver copy;
    {
        OstrilanRemoteDriver original;
        ASSERT_TRUE(original.Connect());
        copy = original;
        OstrilanRemoteDriver constructed(copy);
        OstrilanRemoteDriver& same = copy;
        copy = same;  // self-assignment keeps the link
    }
    copy.Terminate();  // the link outlived the object that made it
    EXPECT_EQ(terminate.get_future().get().type, 3u);
    copy = OstrilanRemoteDriver();
}

// The peer's first client is a probe made now: the object under test never connected.
void ExpectNoClientBeforeTheProbe(TestPeer& peer) {
    peer.Serve([](PeerLink&) {});
    Network::Connection* probe = Network::Connection::Connect("127.0.0.1", ServicePort);
    ASSERT_NE(probe, nullptr);
    Network::Delete(probe);
    EXPECT_TRUE(peer.Join());  // the only client was the probe
}

TEST(OstrilanRemoteDriverUnlinked, TerminateSendsNothing) {
    TestPeer peer(ServicePort);
    ASSERT_TRUE(peer.Listening());
    OstrilanRemoteDriver driver;
    driver.Terminate();
    ExpectNoClientBeforeTheProbe(peer);
}

TEST(OstrilanRemoteDriverUnlinked, NetConnectWithoutAnAddressIsRefusedUntried) {
    TestPeer peer(ServicePort);
    ASSERT_TRUE(peer.Listening());
    OstrilanRemoteDriver driver;
    EXPECT_FALSE(driver.NetConnect(nullptr));
    ExpectNoClientBeforeTheProbe(peer);
}

TEST(OstrilanRemoteDriverUnlinked, ALinkWithoutItsSerializersIsDropped) {
    // The link's share and the connection come first, then the ten
    // serializers: whichever of them finds no memory, nothing escapes and no
    // half-registered link stays.
    constexpr int Serializers = 10;
    for (int successes = 2; successes < 2 + Serializers; ++successes) {
        TestPeer peer(ServicePort);
        ASSERT_TRUE(peer.Listening());
        OstrilanRemoteDriver driver;
        {
            TestSupport::CountingMemory memory;
            memory.FailAfter(successes);
            testing::internal::CaptureStdout();
            EXPECT_FALSE(driver.Connect()) << successes;
            testing::internal::GetCapturedStdout();
            // Everything but the share, which the driver holds until it goes,
            // is given back: the connection and the wrappers made so far.
            EXPECT_EQ(memory.Counters().allocations, memory.Counters().releases + 1) << successes;
        }
        bool closed = false;
        peer.Serve([&](PeerLink& link) { closed = link.ClosedByClient(5000); });
        ASSERT_TRUE(peer.Join());
        ASSERT_TRUE(closed) << "the link is kept without its serializers, after " << successes;
        EXPECT_EQ(driver.AddJob2("J1", "", 7), NotConnected);  // unlinked: returns at once
    }
}

TEST(OstrilanRemoteDriverUnlinked, ReinstallingTheHandlerPrintsTheWarning) {
    TestSupport::ScratchDirectory empty;
    OstrilanRemoteDriver first;
    EXPECT_FALSE(first.Connect());  // installs the client's handler; nobody there, no program
    testing::internal::CaptureStdout();
    OstrilanRemoteDriver second;
    EXPECT_FALSE(second.Connect());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.rfind("Error handler already set! Previous error handler will be overwritten\n", 0), 0u) << output;
}

TEST(OstrilanRemoteDriverUnlinked, NoServiceAndNoProgramFailsWithoutTheStartupSleep) {
    TestSupport::ScratchDirectory empty;
    OstrilanRemoteDriver driver;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(driver.Connect());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(900));
}

}  // namespace
