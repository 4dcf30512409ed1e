// The protocol's catalogue against itself and against what the client
// registers: every id once, answers where the protocol has them, and a
// serializer for exactly the structures that travel serialized.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "ClientDriverAPI/RequestCore.h"
#include "Protocol/Catalogue.h"
#include "TestPeer.h"

namespace {

using Protocol::Encoding;
using Protocol::ExchangeDescriptions;

// Returns an empty string for a file that cannot be opened, which is why the tests assert that the
// text is not empty before they search it.
std::string ReadFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// "NetConnect" -> "net" + separator + "connect".
std::string Words(const char* name, char separator) {
    std::string words;
    for (const char* c = name; *c != '\0'; ++c) {
        // A capital starts a new word and is lowered. The first one gets no separator, or the
        // result would begin with it. Capitals in a row would each become a word of their own.
        if (*c >= 'A' && *c <= 'Z') {
            if (!words.empty()) words += separator;
            words += static_cast<char>(*c - 'A' + 'a');
        } else {
            words += *c;
        }
    }
    return words;
}

// The spellings are those of the dissector's Lua table, where a missing answer is nil, so the rows
// built from the catalogue can be compared as text.
const char* EncodingName(Encoding encoding) {
    switch (encoding) {
        case Encoding::Raw: return "raw";
        case Encoding::Serialized: return "serialized";
        case Encoding::None: return "nil";
    }
    return "?";
}

TEST(CatalogueTest, NamesEveryRequestIdOnceWithItsAnswer) {
    std::set<std::uint64_t> ids;
    std::set<std::string> names;
    for (const auto* exchange : ExchangeDescriptions) {
        // The insertion reports false for a value already in the set, so a repeated id or name
        // fails at the second exchange that has it, and the message names that exchange.
        EXPECT_TRUE(ids.insert(exchange->requestId).second) << exchange->name;
        EXPECT_TRUE(names.insert(exchange->name).second) << exchange->name;
        EXPECT_NE(exchange->requestEncoding, Encoding::None) << exchange->name;
        // An answer carries its request's id, except that net-connect is
        // answered under the connect id; terminate alone has no answer.
        const std::uint64_t expectedAnswer = exchange->requestId == MessageId::NetConnect  ? MessageId::Connect
                                             : exchange->requestId == MessageId::Terminate ? 0
                                                                                           : exchange->requestId;
        EXPECT_EQ(exchange->answerId, expectedAnswer) << exchange->name;
        // Both ways of saying "no answer" have to agree: the encoding is None exactly when the
        // answer id is 0.
        EXPECT_EQ(exchange->answerEncoding == Encoding::None, exchange->answerId == 0) << exchange->name;
    }
    // The set is exact, so a new exchange fails here until its id is added to the list.
    EXPECT_EQ(ids, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(CatalogueTest, TheClientRegistersASerializerForWhatTravelsSerialized) {
    TestSupport::TestPeer peer;
    ASSERT_TRUE(peer.Listening());
    // RegisterSerializers works on a Connection, so a peer has to listen and accept one, though
    // the test itself sends no message over it.
    peer.Serve([](TestSupport::PeerLink& link) { link.ClosedByClient(5000); });
    Network::Connection* client = Network::Connection::Connect("127.0.0.1", peer.Port());
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(ClientDriverAPI::RegisterSerializers(*client));

    std::set<std::uint64_t> serializedRequests;
    std::set<std::uint64_t> serializedAnswers;
    for (const auto* exchange : ExchangeDescriptions) {
        if (exchange->requestEncoding == Encoding::Serialized) serializedRequests.insert(exchange->requestId);
        // Answers are gathered by answer id, not by request id, because the client's deserializers
        // are compared by the id under which a message arrives. The two differ for net-connect.
        if (exchange->answerEncoding == Encoding::Serialized) serializedAnswers.insert(exchange->answerId);
    }
    std::set<std::uint64_t> serializers;
    std::set<std::uint64_t> deserializers;
    for (const auto& entry : client->serializers) serializers.insert(entry.first);
    for (const auto& entry : client->deserializers) deserializers.insert(entry.first);
    // Comparing whole sets fails for a structure left without a serializer and also for a
    // serializer registered for a structure that travels raw.
    EXPECT_EQ(serializers, serializedRequests);
    EXPECT_EQ(deserializers, serializedAnswers);
    // Texts and containers make a structure serialized; these are the protocol's.
    EXPECT_EQ(serializedRequests, (std::set<std::uint64_t>{4, 5, 6, 8, 9, 11}));
    EXPECT_EQ(serializedAnswers, (std::set<std::uint64_t>{2, 5, 6, 12}));
    // The client is deleted before the join because the peer's handler runs ClosedByClient on the
    // other end of this link.
    Network::Delete(client);
    EXPECT_TRUE(peer.Join());
}

// The dissector keeps its own table of the messages, in Lua; it must say
// what the catalogue says, row for row.
TEST(CatalogueTest, TheDissectorsTableIsTheCatalogue) {
    const std::string lua = ReadFile(OSTRILAN_DISSECTOR);
    ASSERT_FALSE(lua.empty()) << OSTRILAN_DISSECTOR;
    // Only the text between the two markers is matched, so similar Lua elsewhere in the script
    // cannot add rows. Both markers must stay in the script, in this order.
    const std::size_t begin = lua.find("-- BEGIN MESSAGES");
    const std::size_t end = lua.find("-- END MESSAGES");
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end);
    const std::string table = lua.substr(begin, end - begin);
    // The groups are, in order, the id, name, request, request encoding, answer, answer encoding
    // and answer id. The quotes around the answer and its encoding are optional because a message
    // without an answer has a bare nil there. White space may vary but the order of the keys may
    // not; a row that does not match is skipped and then shows up as missing in the comparison.
    const std::regex row(
        R"re(\[(\d+)\]\s*=\s*\{\s*name\s*=\s*"([^"]*)",\s*request\s*=\s*"(\w+)",\s*request_encoding\s*=\s*"(\w+)",\s*)re"
        R"re(answer\s*=\s*"?(\w+)"?,\s*answer_encoding\s*=\s*"?(\w+)"?,\s*answer_id\s*=\s*(\w+)\s*\})re");
    std::map<std::uint64_t, std::string> rows;
    for (std::sregex_iterator match(table.begin(), table.end(), row), none; match != none; ++match) {
        const std::smatch& m = *match;
        rows[std::stoull(m[1])] =
            m[2].str() + "|" + m[3].str() + "|" + m[4].str() + "|" + m[5].str() + "|" + m[6].str() + "|" + m[7].str();
    }
    std::map<std::uint64_t, std::string> expected;
    for (const auto* exchange : ExchangeDescriptions) {
        const bool answered = exchange->answerId != 0;
        // Built in the order of the groups above with the same bars between them. An exchange
        // without an answer ends in nil|nil|nil.
        expected[exchange->requestId] =
            Words(exchange->name, ' ') + "|" + exchange->request + "|" + EncodingName(exchange->requestEncoding) + "|" +
            (answered ? exchange->answer : "nil") + "|" + EncodingName(exchange->answerEncoding) + "|" +
            (answered ? std::to_string(exchange->answerId) : "nil");
    }
    EXPECT_EQ(rows, expected);

    // The raw structures' sizes, which the dissector checks frames against.
    for (const auto* exchange : ExchangeDescriptions) {
        for (const auto& [structure, size] :
             {std::pair<const char*, std::size_t>{exchange->request, exchange->requestRawSize},
              std::pair<const char*, std::size_t>{exchange->answer, exchange->answerRawSize}}) {
            // A size of 0 means there is no raw size to look for on this side of the exchange.
            if (size == 0) continue;
            // The script has to spell the entry with one blank on each side of the equals sign.
            // This search covers the whole script, not just the message table.
            EXPECT_NE(lua.find(std::string(structure) + " = " + std::to_string(size)), std::string::npos)
                << structure << " is " << size << " bytes";
        }
    }
}

// The protocol document has an example of every message in both directions.
TEST(CatalogueTest, TheDocumentShowsEveryMessage) {
    const std::string document = ReadFile(OSTRILAN_PROTOCOL_DOCUMENT);
    ASSERT_FALSE(document.empty()) << OSTRILAN_PROTOCOL_DOCUMENT;
    for (const auto* exchange : ExchangeDescriptions) {
        // NetConnect, for example, is looked for as message=net-connect-request and
        // message=net-connect-answer, while an exchange with answer id 0 needs only its request.
        const std::string label = "```hex message=" + Words(exchange->name, '-');
        EXPECT_NE(document.find(label + "-request"), std::string::npos) << exchange->name;
        if (exchange->answerId != 0) {
            EXPECT_NE(document.find(label + "-answer"), std::string::npos) << exchange->name;
        }
    }
}

}  // namespace
