// What the rest of the library relies on from the platform layer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "Network/Connection.h"
#include "Platform/Platform.h"
#include "ScratchDirectory.h"
#include "TestPeer.h"

namespace {

// Exercises the platform layer directly: starting a process, the clock and sleep, the count of
// open handles, name resolving, and receives with a time limit. The receive tests talk to a
// scripted peer on its own thread and order the two sides with promises. A peer whose script
// returns closes its link, which a receive sees as 0 bytes, so scripts that must keep the link
// open wait for a release. That release has to come before the peer is joined, or the join would
// never end.
TEST(PlatformTest, AProgramThatCannotStartFailsAtOnceWithTheSystemsReason) {
    TestSupport::ScratchDirectory scratch;
    std::ofstream("not-a-program.exe") << "text, not a program\n";
    std::filesystem::create_directory("a-directory.exe");
    std::uint32_t reasons[3] = {};
    // Three ways to fail: the first name is never created, the second is a text file, the third a
    // directory.
    const char* const names[] = {"OstrilanDriver.exe", "not-a-program.exe", "a-directory.exe"};
    for (int i = 0; i < 3; ++i) {
        Platform::StartedProcess started;
        std::uint32_t& failure = reasons[i];
        const std::uint64_t before = Platform::MonotonicMilliseconds();
        EXPECT_FALSE(Platform::StartProcessFromCurrentDirectory(names[i], started, failure)) << names[i];
        EXPECT_LT(Platform::MonotonicMilliseconds() - before, 1000u) << names[i];
        // A failed start leaves both handles at zero, so the caller has nothing to close.
        EXPECT_EQ(started.process, 0u) << names[i];
        EXPECT_EQ(started.thread, 0u) << names[i];
        EXPECT_NE(failure, 0u) << names[i];
        char text[256] = {};
        Platform::FormatSystemError(failure, text, sizeof text);
        EXPECT_NE(text[0], '\0') << names[i];
    }
    // A missing file is told apart from one that is there but no program.
    EXPECT_NE(reasons[0], reasons[1]);
}

TEST(PlatformTest, MonotonicClockAndSleep) {
    // The clock's own count: a coarse clock (wine's tick count steps by
    // 16 ms) must not let a sleep end early.
    for (std::uint32_t asked : {1u, 5u, 16u, 20u, 35u}) {
        const std::uint64_t before = Platform::MonotonicMilliseconds();
        Platform::SleepMilliseconds(asked);
        // Only the lower bound is checked, since a sleep may run long on a busy machine. With a 16
        // ms step, a sleep of 20 passes only once the clock has moved by 32.
        EXPECT_GE(Platform::MonotonicMilliseconds() - before, asked);
    }
}

TEST(PlatformTest, SocketsAreCountedAsOpenHandles) {
    // Started before the first count, so that handles the library itself may open are not taken
    // for the socket's.
    Platform::StartSocketLibrary();
    const std::size_t before = Platform::CountOpenHandles();
    if (before == 0) GTEST_SKIP() << "this platform cannot count its open handles";
    const Platform::SocketHandle socket = Platform::OpenTcpSocket();
    ASSERT_NE(socket, Platform::InvalidSocket);
    EXPECT_EQ(Platform::CountOpenHandles(), before + 1);
    Platform::CloseSocket(socket);
    EXPECT_EQ(Platform::CountOpenHandles(), before);
}

TEST(PlatformTest, ResolvesDottedAddressesAndReportsUnknownNames) {
    Platform::StartSocketLibrary();
    Platform::Ipv4Endpoint endpoint;
    // The port goes in as text and comes back as a number in the host's byte order, so it compares
    // directly with 8889.
    ASSERT_EQ(Platform::ResolveIPv4("127.0.0.1", "8889", endpoint), 0);
    EXPECT_EQ(endpoint.address, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_EQ(endpoint.port, 8889);
    // This code belongs to the resolver, so its text comes from FormatResolverError and not from
    // FormatSystemError.
    const int error = Platform::ResolveIPv4("no-such-host.invalid", "1", endpoint);
    EXPECT_NE(error, 0);
    char text[256] = {};
    Platform::FormatResolverError(error, text, sizeof text);
    EXPECT_NE(text[0], '\0');
}

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<Milliseconds>(Clock::now() - start).count();
}

// As a timeout this value means no limit, not a wait of 4294967295 ms.
constexpr std::uint32_t Unlimited = 0xFFFFFFFFu;

// A client socket as the library makes them (non-blocking), linked to a peer
// that runs `script` until the test releases it.
class ReceiveWithinTest : public ::testing::Test {
protected:
    // Can be called once per test: a promise hands out its future a single time and throws on a
    // second request.
    void Link(std::function<void(TestSupport::PeerLink&)> script) {
        ASSERT_TRUE(peer.Listening());
        auto released = release.get_future().share();
        // Both are captured by value because the peer's thread still uses them after Link has
        // returned. The future is shared because a plain one cannot be copied, which std::function
        // requires of its callable.
        peer.Serve([script, released](TestSupport::PeerLink& link) {
            script(link);
            released.wait();
        });
        client = Network::Connection::Connect("127.0.0.1", peer.Port());
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        // Must come first: the peer's thread sits in released.wait() until then, and Join waits
        // for that thread.
        release.set_value();
        Network::Delete(client);
        EXPECT_TRUE(peer.Join());
    }
    // Each call writes from the start of `buffer`, so a later receive overwrites what an earlier
    // one left.
    std::int64_t ReceiveWithin(std::uint32_t timeoutMs) {
        return Platform::ReceiveWithin(client->socketHandle, buffer, sizeof buffer, timeoutMs);
    }

    TestSupport::TestPeer peer;
    std::promise<void> release;
    Network::Connection* client = nullptr;
    unsigned char buffer[64] = {};
};

TEST(PlatformTest, ReceiveWithinWaitsForTheFirstBytesUntilItsLimit) {
    struct Case {
        const char* what;
        int peerDelayMs;        // before the peer acts; -1: it stays silent
        std::size_t peerBytes;  // what it then sends; 0: it closes the link
        std::uint32_t timeoutMs;
        // The byte count, 0 once the peer has closed, or WouldBlock when the limit passes with
        // nothing received.
        std::int64_t expected;
        // Kept well below the nominal delay: the peer's 300 ms may already be running while the
        // test is still connecting, so the measured wait can be shorter than 300.
        long long atLeastMs;
    };
    const Case cases[] = {
        {"bytes already there, no limit", 0, 5, Unlimited, 5, 0},
        {"bytes already there, no wait", 0, 5, 0, 5, 0},
        {"bytes that come during the wait", 300, 3, 5000, 3, 100},
        {"bytes that come during a wait without a limit", 300, 3, Unlimited, 3, 100},
        {"nothing within the limit", -1, 0, 150, Platform::WouldBlock, 100},
        {"nothing, and no wait", -1, 0, 0, Platform::WouldBlock, 0},
        {"the peer closes during the wait", 300, 0, Unlimited, 0, 100},
    };
    unsigned char buffer[64] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TestPeer casePeer;
        std::promise<void> caseRelease;
        auto released = caseRelease.get_future().share();
        casePeer.Serve([&c, released](TestSupport::PeerLink& link) {
            // A silent peer still has to hold its link open. Returning at once would close it, and
            // the receive would give 0 instead of WouldBlock.
            if (c.peerDelayMs < 0) {
                released.wait();
                return;
            }
            std::this_thread::sleep_for(Milliseconds(c.peerDelayMs));
            if (c.peerBytes == 0) return;  // the link closes
            link.Write(TestSupport::Bytes(c.peerBytes, 0x5A));
            released.wait();
        });
        Network::Connection* link = Network::Connection::Connect("127.0.0.1", casePeer.Port());
        ASSERT_NE(link, nullptr);
        // These rows promise bytes that are already there. Without this wait, the row with a
        // timeout of 0 could look before they arrive and get WouldBlock.
        if (c.peerDelayMs == 0) {
            ASSERT_TRUE(link->State(Network::StateReadable, 5000));
        }
        const auto start = Clock::now();
        EXPECT_EQ(Platform::ReceiveWithin(link->socketHandle, buffer, sizeof buffer, c.timeoutMs), c.expected);
        const long long took = MillisecondsSince(start);
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LT(took, 5000);
        if (c.expected > 0) {
            EXPECT_EQ(buffer[c.expected - 1], 0x5A);
        }
        // Frees a peer that is waiting to end its script; in the row where the peer closed by
        // itself nobody waits, and the call does no harm.
        caseRelease.set_value();
        Network::Delete(link);
        EXPECT_TRUE(casePeer.Join());
    }
}

TEST_F(ReceiveWithinTest, AWaitThatTimedOutLosesNoByte) {
    std::promise<void> waitedInVain;
    auto waited = waitedInVain.get_future();
    // The peer writes only after the first receive has given up, so that receive cannot find any
    // data, and the second must get all three bytes.
    Link([&waited](TestSupport::PeerLink& link) {
        waited.wait();
        link.Write({1, 2, 3});
    });
    EXPECT_EQ(ReceiveWithin(50), Platform::WouldBlock);
    waitedInVain.set_value();
    ASSERT_EQ(ReceiveWithin(5000), 3);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[2], 3);
}

TEST_F(ReceiveWithinTest, ReceivesOnASocketOfACompletionPortQueueNoPacket) {
    std::promise<void> firstTaken;
    auto taken = firstTaken.get_future();
    Link([&taken](TestSupport::PeerLink& link) {
        link.Write({1});
        taken.wait();
        std::this_thread::sleep_for(Milliseconds(100));
        link.Write({2});
    });
    const Platform::CompletionPort port = Platform::CreateCompletionPort();
    ASSERT_NE(port, 0u);
    // The 7 is the key under which the port reports this socket; it comes back with the packet
    // below.
    ASSERT_TRUE(Platform::AttachSocket(port, client->socketHandle, 7));
    std::uint64_t key = 0;
    ASSERT_EQ(Platform::WaitForCompletion(port, 5000, key), Platform::CompletionOutcome::Packet);
    EXPECT_EQ(key, 7u);
    // Served as a worker serves it, unarmed: the byte that is there, then one
    // that has to be waited for.
    EXPECT_EQ(ReceiveWithin(5000), 1);
    // The peer sleeps another 100 ms after this, so the next receive normally starts with nothing
    // to read and has to wait.
    firstTaken.set_value();
    EXPECT_EQ(ReceiveWithin(5000), 1);
    EXPECT_EQ(buffer[0], 2);
    // Neither receive may leave a packet behind, including the one that had to wait: a worker on
    // this port would wake for data already taken.
    EXPECT_EQ(Platform::WaitForCompletion(port, 200, key), Platform::CompletionOutcome::TimedOut);
    // Detached while both the port and the socket are still open; TearDown deletes the connection
    // later.
    Platform::DetachSocket(port, client->socketHandle);
    Platform::CloseCompletionPort(port);
}

}  // namespace
