// Frames on the wire: typed send of raw messages, typed receive with frames of
// other types, cut-short frames and payloads of the wrong size.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "MemoryHooks.h"
#include "Messages/SerializedMessages.h"
#include "Network/Connection.h"
#include "TestPeer.h"

using TestSupport::Bytes;
using TestSupport::Concat;
using TestSupport::FrameBytes;
using TestSupport::LittleEndian;
using TestSupport::PeerLink;
using TestSupport::TestPeer;

namespace {

struct Pair {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

struct Report {
    int code;
    std::string text;
};
std::vector<Report> reports;
void Record(void*, const char* text, int code) { reports.push_back({code, text}); }

class TypedMessagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Network::SetErrorHandler(&Record);
        reports.clear();
    }
    void TearDown() override {
        Network::Delete(client);
        peer.Join();
        Network::SetErrorHandler(nullptr);
    }
    void Link(std::function<void(PeerLink&)> script) {
        ASSERT_TRUE(peer.Listening());
        peer.Serve(std::move(script));
        client = Network::Connection::Connect("127.0.0.1", peer.Port());
        ASSERT_NE(client, nullptr);
    }

    TestPeer peer;
    Network::Connection* client = nullptr;
};

TEST_F(TypedMessagingTest, RawSendWritesHeaderThenTheStructure) {
    std::promise<TestSupport::Frame> received;
    auto frame = received.get_future();
    Link([&](PeerLink& link) { received.set_value(link.ReadFrame()); });
    Pair message{0x01020304, 7};
    client->SendMessage(0x1122334455667788ull, message);
    const TestSupport::Frame got = frame.get();
    EXPECT_EQ(got.size, sizeof(Pair));
    EXPECT_EQ(got.type, 0x1122334455667788ull);
    EXPECT_EQ(got.payload, (Bytes{4, 3, 2, 1, 7, 0, 0, 0}));
}

TEST_F(TypedMessagingTest, FramesOfOtherTypesAreReportedAndDropped) {
    Link([&](PeerLink& link) {
        link.SendFrame(9, Bytes(4, 0));
        link.SendFrame(0x100000002ull, Bytes(1, 0));  // the id is printed as 32 bits
        link.SendFrame(5, Concat({LittleEndian(11, 4), LittleEndian(22, 4)}));
    });
    Pair answer;
    ASSERT_TRUE(client->ReceiveMessage(5, answer, Network::NoTimeLimit));
    EXPECT_EQ(answer.first, 11u);
    EXPECT_EQ(answer.second, 22u);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, 7);
    EXPECT_EQ(reports[0].text, "We encounter unknown and unexpected message with type 9. Message will be skipped");
    EXPECT_EQ(reports[1].text, "We encounter unknown and unexpected message with type 2. Message will be skipped");
}

TEST_F(TypedMessagingTest, AFrameOfAnotherTypeGoesToItsHandler) {
    Link([&](PeerLink& link) {
        link.SendFrame(3, LittleEndian(0xAA, 4));
        link.SendFrame(5, Bytes(8, 0));
    });
    static std::uint32_t handled = 0;
    handled = 0;
    client->RegisterHandler<std::uint32_t>(
        3, [](Network::Connection* from, std::uint32_t& value, void*) { handled = from != nullptr ? value : 0; },
        nullptr);
    Pair answer;
    EXPECT_TRUE(client->ReceiveMessage(5, answer, Network::NoTimeLimit));
    EXPECT_EQ(handled, 0xAAu);
    EXPECT_TRUE(reports.empty());
}

TEST_F(TypedMessagingTest, PayloadsOfTheWrongSize) {
    // A shorter raw payload is refused; a longer one fills the structure and
    // the rest is dropped; an empty one is a failed receive. Each frame is
    // consumed whole, so the next receive starts at the next header.
    Link([&](PeerLink& link) {
        link.Write(Concat({FrameBytes(5, Bytes(7, 1)),
                           FrameBytes(5, Concat({LittleEndian(1, 4), LittleEndian(2, 4), LittleEndian(3, 4)})),
                           FrameBytes(5, Bytes()), FrameBytes(5, Bytes(8, 0))}));
        EXPECT_TRUE(link.ClosedByClient(5000));
    });
    Pair answer{99, 99};
    EXPECT_FALSE(client->ReceiveMessage(5, answer, Network::NoTimeLimit));
    EXPECT_EQ(answer.first, 99u);
    EXPECT_TRUE(client->ReceiveMessage(5, answer, Network::NoTimeLimit));
    EXPECT_EQ(answer.first, 1u);
    EXPECT_EQ(answer.second, 2u);
    EXPECT_FALSE(client->ReceiveMessage(5, answer, Network::NoTimeLimit));
    EXPECT_TRUE(client->ReceiveMessage(5, answer, Network::NoTimeLimit));
    EXPECT_EQ(answer.first, 0u);
    Network::Delete(client);
    client = nullptr;
}

TEST_F(TypedMessagingTest, AFrameCutShortIsAFailedReceive) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"inside the header", Bytes{8, 0, 0, 0, 0}},
        {"inside the payload", Concat({LittleEndian(8, 4), Bytes(4, 0), LittleEndian(5, 8), Bytes(5, 0xEE)})},
    };
    for (const Case& c : cases) {
        TestPeer shortPeer;
        shortPeer.Serve([&](PeerLink& link) { link.Write(c.bytes); });
        Network::Connection* connection = Network::Connection::Connect("127.0.0.1", shortPeer.Port());
        ASSERT_NE(connection, nullptr);
        Pair answer{99, 99};
        EXPECT_FALSE(connection->ReceiveMessage(5, answer, Network::NoTimeLimit)) << c.name;
        EXPECT_EQ(answer.first, 99u) << c.name;
        Network::Delete(connection);
        EXPECT_TRUE(shortPeer.Join());
    }
}

TEST_F(TypedMessagingTest, APayloadWithoutMemoryIsSkipped) {
    // Installed before the peer's thread starts: the functions serve it too.
    TestSupport::CountingMemory memory;
    Link([&](PeerLink& link) {
        link.Write(Concat({FrameBytes(5, Bytes(60000, 1)), FrameBytes(5, Bytes(8, 2))}));
        EXPECT_TRUE(link.ClosedByClient(5000));
    });
    Pair answer;
    memory.FailFrom(50000);  // the payload, not a connection
    EXPECT_FALSE(client->ReceiveMessage(5, answer, Network::NoTimeLimit));
    memory.FailFrom(~std::uint64_t{0});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, 3);
    EXPECT_EQ(reports[1].code, 8);
    EXPECT_EQ(reports[1].text, "Can't accept message with type '5'. Memory allocation failed. Message will be skipped");
    EXPECT_TRUE(client->ReceiveMessage(5, answer, Network::NoTimeLimit));
    EXPECT_EQ(answer.first, 0x02020202u);
    Network::Delete(client);
    client = nullptr;
}

TEST_F(TypedMessagingTest, TheDeadlineIsTestedAfterAFrameOfAnotherType) {
    Link([&](PeerLink& link) {
        link.SendFrame(9, Bytes(4, 0));  // before the deadline: waiting goes on
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        link.SendFrame(9, Bytes(4, 0));  // after it: the receive gives up
        link.SendFrame(5, Bytes(8, 0));
    });
    Pair answer;
    EXPECT_FALSE(client->ReceiveMessage(5, answer, 150));
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_TRUE(client->ReceiveMessage(5, answer, 150));  // the awaited frame was left for later
}

// Large payloads share storage the connection keeps: each answer decodes
// to its own bytes, never to what an earlier one left there, whether it
// fits the kept storage, outgrows it or is much smaller.
TEST_F(TypedMessagingTest, LargePayloadsInKeptStorageDecodeToTheirOwnBytes) {
    const std::vector<std::pair<char, std::size_t>> logs = {
        {'a', 2u << 20}, {'b', (3u << 20) / 2}, {'c', 3u << 20}, {'d', 600u << 10}, {'e', 2u << 20}};
    Link([&](PeerLink& link) {
        for (const auto& [fill, size] : logs) {
            const std::string text(size, fill);
            link.Write(TestSupport::FrameBytes(12, Concat({LittleEndian(0, 4), TestSupport::TextBytes(text)})));
        }
        EXPECT_TRUE(link.ClosedByClient(10000));
    });
    ASSERT_TRUE(client->RegisterDeserializer<MsgAnswerGetLog>(12, &SerializeMessage));
    for (const auto& [fill, size] : logs) {
        MsgAnswerGetLog answer;
        ASSERT_TRUE(client->ReceiveMessage(12, answer, Network::NoTimeLimit)) << fill;
        EXPECT_EQ(answer.log, std::string(size, fill));
    }
    Network::Delete(client);
    client = nullptr;
}

// Frames that arrive together in one read reach their own readers: the
// handler of another type, a large answer decoded while it arrives, a raw
// structure and a small answer decoded where the read-ahead holds it.
TEST_F(TypedMessagingTest, BackToBackFramesInOneReadReachTheirReaders) {
    const std::string large(300u << 10, 'L');
    Link([&](PeerLink& link) {
        link.Write(Concat({FrameBytes(9, Concat({LittleEndian(7, 4), LittleEndian(8, 4)})),
                           FrameBytes(12, Concat({LittleEndian(1, 4), TestSupport::TextBytes(large)})),
                           FrameBytes(5, Concat({LittleEndian(3, 4), LittleEndian(4, 4)})),
                           FrameBytes(12, Concat({LittleEndian(2, 4), TestSupport::TextBytes("small")}))}));
        EXPECT_TRUE(link.ClosedByClient(5000));
    });
    static Pair handled;
    handled = Pair{};
    ASSERT_TRUE(client->RegisterHandler<Pair>(
        9, [](Network::Connection*, Pair& pair, void*) { handled = pair; }, nullptr));
    ASSERT_TRUE(client->RegisterDeserializer<MsgAnswerGetLog>(12, &SerializeMessage));
    MsgAnswerGetLog log;
    ASSERT_TRUE(client->ReceiveMessage(12, log, Network::NoTimeLimit));
    EXPECT_EQ(handled.first, 7u);
    EXPECT_EQ(log.status, 1u);
    EXPECT_EQ(log.log, large);
    Pair pair;
    ASSERT_TRUE(client->ReceiveMessage(5, pair, Network::NoTimeLimit));
    EXPECT_EQ(pair.second, 4u);
    ASSERT_TRUE(client->ReceiveMessage(12, log, Network::NoTimeLimit));
    EXPECT_EQ(log.status, 2u);
    EXPECT_EQ(log.log, "small");
    Network::Delete(client);
    client = nullptr;
}

// An answer shorter than its own counts throws, and one longer than its
// message is taken; either way the rest of its frame is consumed first, so
// the next answer is read from its own first byte. Small frames are decoded
// from the read-ahead, large ones while they arrive.
TEST_F(TypedMessagingTest, AMalformedAnswerLeavesTheStreamInStep) {
    struct Case {
        const char* name;
        Bytes payload;
        bool throws;
    };
    const std::vector<Case> cases = {
        {"small, text count beyond the payload", Concat({LittleEndian(0, 4), LittleEndian(50, 4), Bytes(20, 'x')}),
         true},
        {"large, text count beyond the payload",
         Concat({LittleEndian(0, 4), LittleEndian(400u << 10, 4), Bytes(200u << 10, 'x')}), true},
        {"small, bytes beyond the message", Concat({LittleEndian(0, 4), TestSupport::TextBytes("ok"), Bytes(9, 1)}),
         false},
        {"large, bytes beyond the message",
         Concat({LittleEndian(0, 4), TestSupport::TextBytes("ok"), Bytes(300u << 10, 1)}), false},
    };
    Link([&](PeerLink& link) {
        for (const Case& c : cases) {
            link.Write(Concat({FrameBytes(12, c.payload),
                               FrameBytes(12, Concat({LittleEndian(5, 4), TestSupport::TextBytes("next")}))}));
        }
        EXPECT_TRUE(link.ClosedByClient(5000));
    });
    ASSERT_TRUE(client->RegisterDeserializer<MsgAnswerGetLog>(12, &SerializeMessage));
    for (const Case& c : cases) {
        MsgAnswerGetLog answer;
        if (c.throws) {
            EXPECT_THROW(client->AwaitMessage(12, answer, Network::NoTimeLimit), ByteBufferException) << c.name;
        } else {
            EXPECT_EQ(client->AwaitMessage(12, answer, Network::NoTimeLimit), Network::ReceiveResult::Received)
                << c.name;
            EXPECT_EQ(answer.log, "ok") << c.name;
        }
        MsgAnswerGetLog next;
        ASSERT_EQ(client->AwaitMessage(12, next, Network::NoTimeLimit), Network::ReceiveResult::Received) << c.name;
        EXPECT_EQ(next.status, 5u) << c.name;
        EXPECT_EQ(next.log, "next") << c.name;
    }
    Network::Delete(client);
    client = nullptr;
}

// A large answer whose link closes while it arrives is a failed receive,
// and what had been decoded of it is not left in the message.
TEST_F(TypedMessagingTest, AnAnswerCutWhileItArrivesLeavesNothingDecoded) {
    const Bytes whole =
        FrameBytes(12, Concat({LittleEndian(3, 4), TestSupport::TextBytes(std::string(1u << 20, 'c'))}));
    Link([&](PeerLink& link) { link.Write(Bytes(whole.begin(), whole.begin() + (600 << 10))); });
    ASSERT_TRUE(client->RegisterDeserializer<MsgAnswerGetLog>(12, &SerializeMessage));
    MsgAnswerGetLog answer;
    answer.log = "before";
    EXPECT_EQ(client->AwaitMessage(12, answer, Network::NoTimeLimit), Network::ReceiveResult::LinkFailed);
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.log, "");
}

}  // namespace
