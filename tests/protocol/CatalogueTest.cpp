// The protocol's catalogue against itself and against what the client
// registers: every id once, answers where the protocol has them, and a
// serializer for exactly the structures that travel serialized.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ClientDriverAPI/RequestCore.h"
#include "Protocol/Catalogue.h"
#include "TestPeer.h"

namespace {

using Protocol::Encoding;
using Protocol::ExchangeDescriptions;

TEST(CatalogueTest, NamesEveryRequestIdOnceWithItsAnswer) {
    std::set<std::uint64_t> ids;
    std::set<std::string> names;
    for (const auto& exchange : ExchangeDescriptions) {
        EXPECT_TRUE(ids.insert(exchange.requestId).second) << exchange.name;
        EXPECT_TRUE(names.insert(exchange.name).second) << exchange.name;
        EXPECT_NE(exchange.requestEncoding, Encoding::None) << exchange.name;
        // An answer carries its request's id, except that net-connect is
        // answered under the connect id; terminate alone has no answer.
        const std::uint64_t expectedAnswer = exchange.requestId == MessageId::NetConnect  ? MessageId::Connect
                                             : exchange.requestId == MessageId::Terminate ? 0
                                                                                          : exchange.requestId;
        EXPECT_EQ(exchange.answerId, expectedAnswer) << exchange.name;
        EXPECT_EQ(exchange.answerEncoding == Encoding::None, exchange.answerId == 0) << exchange.name;
    }
    EXPECT_EQ(ids, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(CatalogueTest, TheClientRegistersASerializerForWhatTravelsSerialized) {
    TestSupport::TestPeer peer;
    ASSERT_TRUE(peer.Listening());
    peer.Serve([](TestSupport::PeerLink& link) { link.ClosedByClient(5000); });
    Network::Connection* client = Network::Connection::Connect("127.0.0.1", peer.Port());
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(ClientDriverAPI::RegisterSerializers(*client));

    std::set<std::uint64_t> serializedRequests;
    std::set<std::uint64_t> serializedAnswers;
    for (const auto& exchange : ExchangeDescriptions) {
        if (exchange.requestEncoding == Encoding::Serialized) serializedRequests.insert(exchange.requestId);
        if (exchange.answerEncoding == Encoding::Serialized) serializedAnswers.insert(exchange.answerId);
    }
    std::set<std::uint64_t> serializers;
    std::set<std::uint64_t> deserializers;
    for (const auto& entry : client->serializers) serializers.insert(entry.first);
    for (const auto& entry : client->deserializers) deserializers.insert(entry.first);
    EXPECT_EQ(serializers, serializedRequests);
    EXPECT_EQ(deserializers, serializedAnswers);
    // Texts and containers make a structure serialized; these are the protocol's.
    EXPECT_EQ(serializedRequests, (std::set<std::uint64_t>{4, 5, 6, 8, 9, 11}));
    EXPECT_EQ(serializedAnswers, (std::set<std::uint64_t>{2, 5, 6, 12}));
    Network::Delete(client);
    EXPECT_TRUE(peer.Join());
}

}  // namespace
