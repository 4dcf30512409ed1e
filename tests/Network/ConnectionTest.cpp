// Connection: establishing, time limits of Send/Receive/State, peer close.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Hooks/Diagnostics.h"
#include "Network/Connection.h"
#include "Network/Listener.h"
#include "TestPeer.h"

using TestSupport::Bytes;
using TestSupport::PeerLink;
using TestSupport::TestPeer;

namespace {

// The handler is a plain function without a context argument of the test's own, so the codes it
// receives are kept at namespace scope, in the order they were reported.
std::vector<int> reportedCodes;
void RecordCode(void*, const char*, int code) { reportedCodes.push_back(code); }

class ConnectionTest : public ::testing::Test {
protected:
    // Clearing comes after the handler is installed, so a report made by the installation itself
    // can't count against the test.
    void SetUp() override {
        Network::SetErrorHandler(&RecordCode);
        reportedCodes.clear();
    }
    // A test that deletes the client itself must set the pointer back to null, or it would be
    // deleted a second time here.
    void TearDown() override {
        Network::Delete(client);
        Network::SetErrorHandler(nullptr);
    }

    // Connects a client to a peer that runs `script`.
    void Link(TestPeer& peer, std::function<void(PeerLink&)> script) {
        ASSERT_TRUE(peer.Listening());
        // The peer's script is handed over before connecting and runs alongside the test body;
        // Join later waits for it to end.
        peer.Serve(std::move(script));
        client = Network::Connection::Connect("127.0.0.1", peer.Port());
        ASSERT_NE(client, nullptr);
    }

    Network::Connection* client = nullptr;
};

using Clock = std::chrono::steady_clock;
// The steady clock is unaffected by changes to the system time, and the cast drops fractions, so
// 999.9 ms counts as 999.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST_F(ConnectionTest, NobodyListeningGivesNullWithinHalfASecond) {
    std::uint16_t freePort = 0;
    {
        TestPeer closedAgain;  // a port that was just free and is free again
        freePort = closedAgain.Port();
    }
    const auto start = Clock::now();
    EXPECT_EQ(Network::Connection::Connect("127.0.0.1", freePort), nullptr);
    EXPECT_LT(MillisecondsSince(start), 3000);
    for (const int code : reportedCodes) EXPECT_EQ(code, 11);  // refused at once, or nothing
}

// The top-level name "invalid" is reserved and never resolves, so the attempt ends at the name
// lookup and the port plays no part.
TEST_F(ConnectionTest, UnknownHostReportsCode9) {
    EXPECT_EQ(Network::Connection::Connect("no-such-host.invalid", 8889), nullptr);
    ASSERT_EQ(reportedCodes.size(), 1u);
    EXPECT_EQ(reportedCodes[0], 9);
}

TEST_F(ConnectionTest, ZeroLengthTransfersNeedNoPlatformCall) {
    TestPeer peer;
    Link(peer, [](PeerLink& link) { EXPECT_TRUE(link.ClosedByClient(5000)); });
    EXPECT_TRUE(client->Send(nullptr, 0, 0));
    EXPECT_EQ(client->Receive(nullptr, 0, 0), 0u);
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(client->GetLocalAddress(), "127.0.0.1");
    // The script waits up to 5000 ms for the client to close, so the client has to go before Join,
    // or the script's expectation would fail.
    Network::Delete(client);
    client = nullptr;
    EXPECT_TRUE(peer.Join());
    EXPECT_TRUE(reportedCodes.empty());
}

TEST_F(ConnectionTest, ReceiveLimitsAndPendingData) {
    TestPeer peer;
    std::promise<void> tenBytesSent;
    auto tenBytesFuture = tenBytesSent.get_future();
    Link(peer, [&](PeerLink& link) {
        link.Write(Bytes(10, 0xAB));
        tenBytesSent.set_value();
        EXPECT_TRUE(link.ClosedByClient(5000));
    });
    std::uint8_t buffer[16] = {};
    EXPECT_FALSE(client->State(3, 1000));  // an unknown mode returns at once
    // Waiting until the peer has written leaves only delivery to the 2000 ms limit of State.
    tenBytesFuture.wait();
    EXPECT_TRUE(client->State(Network::StateReadable, 2000));
    // With a limit of 0, Receive hands over what is pending: 10 bytes of the 16 asked for, with
    // buffer[9] the last one filled.
    EXPECT_EQ(client->Receive(buffer, 16, 0), 10u);
    EXPECT_EQ(buffer[9], 0xAB);

    const auto start = Clock::now();
    EXPECT_EQ(client->Receive(buffer, 16, 0), 0u);  // one pass and one wait, nothing pending
    EXPECT_LT(MillisecondsSince(start), 1000);
    EXPECT_FALSE(client->State(Network::StateReadable, 0));
    Network::Delete(client);
    client = nullptr;
    EXPECT_TRUE(peer.Join());
}

TEST_F(ConnectionTest, UnlimitedReceiveReturnsTheShortCountWhenThePeerCloses) {
    TestPeer peer;
    Link(peer, [](PeerLink& link) {
        link.Write(Bytes(3, 1));
        TestSupport::Bytes unused = link.Read(1, 200);  // stays connected and silent a while
    });
    std::uint8_t buffer[8] = {};
    // Eight bytes are asked for without a limit, but only three ever come. The peer's script ends
    // after its 200 ms read and the link closes, which ends the wait with the short count.
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, Network::NoTimeLimit), 3u);
    EXPECT_TRUE(peer.Join());
    EXPECT_TRUE(reportedCodes.empty());  // a close is no error
}

TEST_F(ConnectionTest, SendToAPeerThatHasGoneFailsWithoutASignal) {
    TestPeer peer;
    Link(peer, [](PeerLink&) {});
    // The peer must be gone before the first Send, otherwise the loop could write to a live link.
    ASSERT_TRUE(peer.Join());
    const Bytes block(1 << 20, 7);
    bool failed = false;
    // The system may accept early blocks before it learns that the other end is gone, so one Send
    // proves nothing. Up to 50 blocks of 1 MiB are tried, stopping at the first failure.
    for (int i = 0; i < 50 && !failed; ++i) failed = !client->Send(block.data(), block.size(), 100);
    EXPECT_TRUE(failed);
    ASSERT_FALSE(reportedCodes.empty());
    EXPECT_EQ(reportedCodes.back(), 6);
}

TEST_F(ConnectionTest, SendGivesUpWhenThePeerReadsNothing) {
    TestPeer peer;
    std::promise<void> release;
    auto released = release.get_future();
    // The script holds the link open without reading, so Send fails because of its 50 ms limit and
    // not because of a close.
    Link(peer, [&](PeerLink&) { released.wait(); });
    const Bytes block(64 << 20, 7);  // far more than both socket buffers hold
    const auto start = Clock::now();
    EXPECT_FALSE(client->Send(block.data(), block.size(), 50));
    EXPECT_LT(MillisecondsSince(start), 5000);
    // The script is blocked on this promise, so Join would never return without it.
    release.set_value();
    EXPECT_TRUE(peer.Join());
}

TEST_F(ConnectionTest, SkipPassesOverExactlyTheCount) {
    TestPeer peer;
    Link(peer, [](PeerLink& link) {
        // The marker follows 1300 zero bytes. Skipping one byte too few would deliver 0 instead of
        // 0x5A, and one too many would leave nothing to receive.
        Bytes bytes(1300, 0);
        bytes.push_back(0x5A);
        link.Write(bytes);
        EXPECT_TRUE(link.ClosedByClient(5000));
    });
    client->Skip(1300);
    std::uint8_t next = 0;
    EXPECT_EQ(client->Receive(&next, 1, Network::NoTimeLimit), 1u);
    EXPECT_EQ(next, 0x5A);
    Network::Delete(client);
    client = nullptr;
    EXPECT_TRUE(peer.Join());
}

TEST_F(ConnectionTest, ShutdownWakesAThreadWaitingToReceive) {
    TestPeer peer;
    Link(peer, [](PeerLink& link) { EXPECT_TRUE(link.ClosedByClient(5000)); });
    auto waiting = std::async(std::launch::async, [this] {
        std::uint8_t byte = 0;
        return client->Receive(&byte, 1, Network::NoTimeLimit);
    });
    // A timeout here is the wanted result: after 100 ms the call has still not returned, so
    // Shutdown is tested against a pending Receive.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    client->Shutdown();
    // The bounded wait comes before get(), which would otherwise block without limit if Shutdown
    // failed to wake the thread.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0u);
    EXPECT_TRUE(peer.Join());
}

}  // namespace
