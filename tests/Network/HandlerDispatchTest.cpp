// The handler loop: large frames, the storage it keeps between frames, the
// payload limit, frames of several types in order, a type without a
// handler, the end of the link and the deadline.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "MemoryHooks.h"
#include "Network/Connection.h"
#include "Network/HandlerDispatch.h"
#include "Platform/Platform.h"
#include "TestPeer.h"

using TestSupport::Bytes;
using TestSupport::LittleEndian;
using TestSupport::PeerLink;
using TestSupport::TestPeer;

namespace {

constexpr std::uint32_t DefaultBufferSize = 33554432;  // 32 MiB: a large frame

/// One handled frame as the handler saw it.
struct Handled {
    std::uint64_t type;
    std::uint32_t length;
    std::uint8_t first;
    std::uint8_t last;
};

/// Records every payload it is handed, with the type it is registered for.
struct Recorder : Network::IFuncWrapper {
    Recorder(std::uint64_t handledType, std::vector<Handled>& record) : type(handledType), log(record) {}
    void Invoke(const void* data, std::uint32_t length) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        log.push_back(
            {type, length, length > 0 ? bytes[0] : std::uint8_t{0}, length > 0 ? bytes[length - 1] : std::uint8_t{0}});
    }
    std::uint64_t type;
    std::vector<Handled>& log;
};

struct Report {
    int code;
    std::string text;
};
std::vector<Report> reports;
void Record(void*, const char* text, int code) { reports.push_back({code, text}); }

/// A payload whose first and last bytes tell it apart from its neighbours.
Bytes Marked(std::size_t size, std::uint8_t first, std::uint8_t last) {
    Bytes payload(size, 0x55);
    if (size > 0) {
        payload.front() = first;
        payload.back() = last;
    }
    return payload;
}

class HandlerDispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        Network::SetErrorHandler(&Record);
        reports.clear();
    }
    void TearDown() override {
        ReleasePeer();
        Network::Delete(client);
        peer.Join();
        Network::SetErrorHandler(nullptr);
    }
    /// Connects to a peer that runs `script`, then ends its side of the
    /// stream and stays put until ReleasePeer, so that nothing of the peer's
    /// runs while the test counts memory.
    void Link(std::function<void(PeerLink&)> script) {
        ASSERT_TRUE(peer.Listening());
        peer.Serve([this, script = std::move(script)](PeerLink& link) {
            started.set_value();
            script(link);
            link.Connection().Shutdown();
            released.get_future().wait();
        });
        client = Network::Connection::Connect("127.0.0.1", peer.Port());
        ASSERT_NE(client, nullptr);
        started.get_future().wait();
    }
    void ReleasePeer() {
        if (!peerReleased) released.set_value();
        peerReleased = true;
    }
    void Handle(std::uint64_t type) { client->handlers[type] = Network::New<Recorder>(type, handled); }

    TestPeer peer;
    std::promise<void> started;
    std::promise<void> released;
    bool peerReleased = false;
    Network::Connection* client = nullptr;
    std::vector<Handled> handled;
};

TEST_F(HandlerDispatchTest, LargeFramesReachTheHandlerWhole) {
    Link([](PeerLink& link) {
        link.SendFrame(5, Marked(DefaultBufferSize, 1, 2));
        link.SendFrame(5, Marked(DefaultBufferSize + 1, 3, 4));
    });
    Handle(5);
    TestSupport::CountingMemory memory;
    EXPECT_FALSE(client->ReceiveWithHandlers(-1));  // ends when the peer closes
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(handled[0].length, DefaultBufferSize);
    EXPECT_EQ(handled[0].first, 1);
    EXPECT_EQ(handled[0].last, 2);
    EXPECT_EQ(handled[1].length, DefaultBufferSize + 1);
    EXPECT_EQ(handled[1].first, 3);
    EXPECT_EQ(handled[1].last, 4);
    // Each large frame has a buffer of its own, given back after it.
    EXPECT_EQ(memory.Counters().allocations, 2u);
    EXPECT_EQ(memory.Counters().largestRequest, DefaultBufferSize + 1);
    EXPECT_EQ(memory.Counters().releases, 2u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(HandlerDispatchTest, ALargeFrameWithoutMemoryIsSkippedToTheNextFrame) {
    Link([](PeerLink& link) {
        link.SendFrame(5, Marked(DefaultBufferSize + 1, 3, 4));
        link.SendFrame(5, Marked(8, 7, 8));
    });
    Handle(5);
    {
        TestSupport::CountingMemory memory;
        memory.FailFrom(DefaultBufferSize + 1);
        EXPECT_FALSE(client->ReceiveWithHandlers(-1));
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, 3);
    EXPECT_EQ(reports[1].code, 8);
    EXPECT_EQ(reports[1].text, "Can't accept message with type '5'. Memory allocation failed. Message will be skipped");
    EXPECT_TRUE(handled.empty());
    EXPECT_FALSE(client->ReceiveWithHandlers(-1));
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].length, 8u);
    EXPECT_EQ(handled[0].first, 7);
}

TEST_F(HandlerDispatchTest, SmallFramesShareOneBufferAndALargeOneIsGivenBackAfterIt) {
    Link([](PeerLink& link) {
        link.SendFrame(5, Marked(10, 1, 1));
        link.SendFrame(5, Marked(3000, 2, 2));
        link.SendFrame(5, Marked(Network::KeptReceiveStorage + 1, 3, 3));
        link.SendFrame(5, Marked(10, 4, 4));
    });
    Handle(5);
    TestSupport::CountingMemory memory;
    EXPECT_FALSE(client->ReceiveWithHandlers(-1));
    ASSERT_EQ(handled.size(), 4u);
    EXPECT_EQ(handled[3].first, 4);
    // One buffer for the two small frames, one for the large frame, and a
    // small one again after it: an idle link keeps no large buffer.
    EXPECT_EQ(memory.Counters().allocations, 3u);
    EXPECT_EQ(memory.Counters().releases, 3u);
    EXPECT_EQ(memory.Counters().largestRequest, Network::KeptReceiveStorage + 1);
}

TEST_F(HandlerDispatchTest, AFrameAboveThePayloadLimitEndsTheLoopBeforeItsPayloadIsAllocated) {
    Link([](PeerLink& link) {
        link.SendFrame(5, Marked(100, 1, 1));
        link.SendFrame(5, Marked(101, 2, 2));
    });
    Handle(5);
    client->SetMaxHandledPayload(100);
    TestSupport::CountingMemory memory;
    const Network::HandlerLoopStop stop = Network::RunHandlers(*client, -1);
    EXPECT_EQ(stop.end, Network::HandlerLoopEnd::Oversize);
    EXPECT_EQ(stop.type, 5u);
    EXPECT_EQ(stop.size, 101u);
    ASSERT_EQ(handled.size(), 1u) << "a frame at the limit is handled";
    EXPECT_EQ(memory.Counters().largestRequest, 4096u) << "only the shared small buffer was ever asked for";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 8);
    EXPECT_EQ(reports[0].text, "Can't accept message with type '5': 101 bytes exceed the limit of 100");
}

TEST_F(HandlerDispatchTest, AnIdleLimitEndsTheLoopOnSilenceBetweenOrInsideFrames) {
    // The peer sends one frame, then `tail` (nothing, or the start of a
    // header) and stays silent until released.
    const struct {
        const char* name;
        Bytes tail;
        Network::HandlerLoopEnd end;
    } cases[] = {{"between frames", {}, Network::HandlerLoopEnd::Idle},
                 {"inside a header", {8, 0, 0}, Network::HandlerLoopEnd::Stalled}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPeer silentPeer;
        ASSERT_TRUE(silentPeer.Listening());
        std::promise<void> release;
        silentPeer.Serve([&](PeerLink& link) {
            link.SendFrame(1, Marked(4, 1, 1));
            if (!c.tail.empty()) link.Connection().Send(c.tail.data(), c.tail.size(), Network::NoTimeLimit);
            release.get_future().wait();
        });
        Network::Connection* connection = Network::Connection::Connect("127.0.0.1", silentPeer.Port());
        ASSERT_NE(connection, nullptr);
        std::vector<Handled> log;
        connection->handlers[1] = Network::New<Recorder>(1, log);
        EXPECT_EQ(Network::RunHandlers(*connection, -1, 100).end, c.end);
        EXPECT_EQ(log.size(), 1u);
        release.set_value();
        silentPeer.Join();
        Network::Delete(connection);
    }
}

TEST_F(HandlerDispatchTest, FramesReachTheirHandlersInOrderUntilThePeerCloses) {
    Link([](PeerLink& link) {
        link.SendFrame(1, Marked(3, 10, 11));
        link.SendFrame(2, Marked(70, 20, 21));
        link.SendFrame(1, Marked(1, 30, 30));
    });
    Handle(1);
    Handle(2);
    EXPECT_FALSE(client->ReceiveWithHandlers(-1));
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_EQ(handled[0].type, 1u);
    EXPECT_EQ(handled[0].length, 3u);
    EXPECT_EQ(handled[0].first, 10);
    EXPECT_EQ(handled[1].type, 2u);
    EXPECT_EQ(handled[1].length, 70u);
    EXPECT_EQ(handled[1].last, 21);
    EXPECT_EQ(handled[2].type, 1u);
    EXPECT_EQ(handled[2].first, 30);
    EXPECT_TRUE(reports.empty());
}

TEST_F(HandlerDispatchTest, ATypeWithoutHandlerStopsAtItsPayload) {
    Bytes payload(16);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(0xA0 + i);
    Link([payload](PeerLink& link) {
        link.SendFrame(1, Marked(4, 1, 1));
        link.SendFrame(9, payload);
    });
    Handle(1);
    EXPECT_FALSE(client->ReceiveWithHandlers(-1));
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_TRUE(reports.empty());
    Bytes next(16);
    ASSERT_EQ(client->Receive(next.data(), next.size(), 5000), 16u);
    EXPECT_EQ(next, payload);
}

TEST_F(HandlerDispatchTest, TheDeadlineIsFoundPassedAfterAFrame) {
    // A deadline already passed ends the loop after the first frame; one of
    // 1000 ms, with a frame every 100 ms, after a frame handled past it and
    // well before the peer's last frame.
    struct Case {
        const char* name;
        std::int32_t timeoutMs;
        int frames;
        std::size_t minimumHandled;
        std::size_t maximumHandled;
    };
    const Case cases[] = {{"passed", -2, 3, 1, 1}, {"1000 ms", 1000, 16, 2, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPeer framePeer;
        ASSERT_TRUE(framePeer.Listening());
        framePeer.Serve([&c](PeerLink& link) {
            for (int i = 0; i < c.frames; ++i) {
                link.SendFrame(1, Marked(4, static_cast<std::uint8_t>(i), 0));
                Platform::SleepMilliseconds(100);
            }
        });
        Network::Connection* connection = Network::Connection::Connect("127.0.0.1", framePeer.Port());
        ASSERT_NE(connection, nullptr);
        std::vector<Handled> log;
        connection->handlers[1] = Network::New<Recorder>(1, log);
        EXPECT_TRUE(connection->ReceiveWithHandlers(c.timeoutMs));
        framePeer.Join();
        Network::Delete(connection);
        EXPECT_GE(log.size(), c.minimumHandled);
        EXPECT_LE(log.size(), c.maximumHandled);
    }
    EXPECT_TRUE(reports.empty());
}

}  // namespace
