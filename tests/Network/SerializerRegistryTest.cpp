// The serializer registries: replacement, ownership, and the serialized
// branches of the typed send and receive over a real connection.
#include <gtest/gtest.h>

#include <future>
#include <new>
#include <string>

#include "ByteBuffer/ByteBuffer.h"
#include "MemoryHooks.h"
#include "Messages/SerializedMessages.h"
#include "Network/Connection.h"
#include "TestPeer.h"

using TestSupport::Bytes;
using TestSupport::Concat;
using TestSupport::Frame;
using TestSupport::LittleEndian;
using TestSupport::PeerLink;
using TestSupport::TestPeer;

namespace {

struct Counted {
    int value = 0;
};
int firstCalls = 0;
int secondCalls = 0;
void FirstSerializer(ByteBuffer& buffer, Counted& message) {
    ++firstCalls;
    buffer& message.value;
}
void SecondSerializer(ByteBuffer& buffer, Counted& message) {
    ++secondCalls;
    buffer& message.value;
}

class SerializerRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        firstCalls = secondCalls = 0;
        Network::SetErrorHandler(nullptr);
    }
    void TearDown() override {
        Network::Delete(client);
        peer.Join();
    }
    void Link(std::function<void(PeerLink&)> script) {
        peer.Serve(std::move(script));
        client = Network::Connection::Connect("127.0.0.1", peer.Port());
        ASSERT_NE(client, nullptr);
    }
    TestPeer peer;
    Network::Connection* client = nullptr;
};

TEST_F(SerializerRegistryTest, ReplacedAndRemainingWrappersAreFreedExactlyOnce) {
    Link([](PeerLink&) {});
    ASSERT_TRUE(peer.Join());  // the peer's own connection is made and freed before counting
    TestSupport::CountingMemory memory;
    ASSERT_TRUE(client->RegisterSerializer<Counted>(4, &FirstSerializer));
    ASSERT_TRUE(client->RegisterDeserializer<Counted>(4, &FirstSerializer));  // the other registry: kept apart
    ASSERT_TRUE(client->RegisterSerializer<Counted>(4, &SecondSerializer));   // frees the first
    EXPECT_EQ(memory.Counters().allocations, 3u);
    EXPECT_EQ(memory.Counters().releases, 1u);
    EXPECT_EQ(client->serializers.size(), 1u);
    EXPECT_EQ(client->deserializers.size(), 1u);
    Network::Delete(client);
    client = nullptr;
    // The two remaining wrappers, and the connection made before counting began.
    EXPECT_EQ(memory.Counters().releases, memory.Counters().allocations + 1);
}

TEST_F(SerializerRegistryTest, AWrapperWithoutMemoryLeavesTheTypeUnregistered) {
    Link([](PeerLink&) {});
    ASSERT_TRUE(peer.Join());  // so that the failing allocation is the registration's
    ASSERT_TRUE(client->RegisterSerializer<Counted>(4, &FirstSerializer));
    TestSupport::CountingMemory memory;
    memory.FailAfter(0);
    EXPECT_FALSE(client->RegisterSerializer<Counted>(4, &SecondSerializer));
    EXPECT_TRUE(client->serializers.empty());  // no entry without a usable wrapper
}

TEST_F(SerializerRegistryTest, RequestAndAnswerOfOneIdGoThroughTheirOwnFunctions) {
    std::promise<Frame> request;
    Link([&](PeerLink& link) {
        request.set_value(link.ReadFrame());
        // status 0, then an empty measurement record: two zero counts
        link.SendFrame(6, Bytes(12, 0));
    });
    ASSERT_TRUE(client->RegisterSerializer<MsgGetSample>(6, &SerializeMessage));
    ASSERT_TRUE(client->RegisterDeserializer<MsgAnswerGetSample>(6, &SerializeMessage));
    MsgGetSample sample{"J1", 3};
    client->SendMessage(6, sample);
    const Frame frame = request.get_future().get();
    EXPECT_EQ(frame.size, 10u);  // the serialized length, not the structure's size
    EXPECT_EQ(TestSupport::Hex(frame.payload), "02 00 00 00 4A 31 03 00 00 00");

    MsgAnswerGetSample answer;
    answer.status = 5;
    answer.measurements.imagesByAngle[static_cast<SpectrumAngle>(1)];
    ASSERT_TRUE(client->ReceiveMessage(6, answer, Network::NoTimeLimit));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.measurements.imagesByAngle.size(), 1u);  // read into: entries are added, none removed
}

// A serialized payload is written into storage that the memory functions
// give, also once the storage has been kept from an earlier send; when they
// refuse it, the send throws and nothing goes out.
TEST_F(SerializerRegistryTest, SendStorageComesFromTheMemoryFunctions) {
    std::promise<void> accepted;
    std::promise<Frame> request;
    Link([&](PeerLink& link) {
        accepted.set_value();
        request.set_value(link.ReadFrame());
        EXPECT_TRUE(link.Silent(200));  // the refused send left nothing on the link
    });
    accepted.get_future().wait();  // the peer's connection is made before counting begins
    TestSupport::CountingMemory memory;
    ASSERT_TRUE(client->RegisterSerializer<MsgGetSample>(6, &SerializeMessage));
    const std::uint64_t registered = memory.Counters().allocations;
    MsgGetSample sample{"J1", 3};
    client->SendMessage(6, sample);
    EXPECT_GT(memory.Counters().allocations, registered);
    EXPECT_EQ(TestSupport::Hex(request.get_future().get().payload), "02 00 00 00 4A 31 03 00 00 00");

    memory.FailFrom(2000);
    MsgGetSample large{std::string(3000, 'x'), 3};
    EXPECT_THROW(client->SendMessage(6, large), std::bad_alloc);
    EXPECT_GE(memory.Counters().largestRequest, 3000u);
    Network::Delete(client);
    client = nullptr;
    ASSERT_TRUE(peer.Join());
    // Everything given went back, and so did the two connections made before counting.
    EXPECT_EQ(memory.Counters().releases, memory.Counters().allocations + 2);
}

TEST_F(SerializerRegistryTest, AShortSerializedAnswerThrowsAndTheNextFrameIsIntact) {
    Link([&](PeerLink& link) {
        link.SendFrame(12, Bytes(6, 0));  // status, then half a count
        link.SendFrame(12, Concat({LittleEndian(7, 4), LittleEndian(1, 4), Bytes{'z'}}));
    });
    ASSERT_TRUE(client->RegisterDeserializer<MsgAnswerGetLog>(12, &SerializeMessage));
    MsgAnswerGetLog answer;
    try {
        client->ReceiveMessage(12, answer, Network::NoTimeLimit);
        ADD_FAILURE() << "a short payload must throw";
    } catch (const ByteBufferException& failure) {
        EXPECT_FALSE(failure.writeMode);
        EXPECT_EQ(failure.length, 4u);
        EXPECT_EQ(failure.endPosition, 8u);
        EXPECT_EQ(failure.bufferSize, 6u);
    }
    MsgAnswerGetLog next;
    ASSERT_TRUE(client->ReceiveMessage(12, next, Network::NoTimeLimit));
    EXPECT_EQ(next.status, 7u);
    EXPECT_EQ(next.log, "z");
}

TEST_F(SerializerRegistryTest, AMessageWithContainersIsNeverReceivedRaw) {
    Link([&](PeerLink& link) { link.SendFrame(12, Bytes(sizeof(MsgAnswerGetLog), 0x41)); });
    MsgAnswerGetLog answer;
    EXPECT_FALSE(client->ReceiveMessage(12, answer, Network::NoTimeLimit));  // no deserializer registered
    EXPECT_TRUE(answer.log.empty());
}

}  // namespace
