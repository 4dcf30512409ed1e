// The listener side: Accept on one port, CreateListener's checks and binding,
// and the address texts it tells apart.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "Network/AddressText.h"
#include "Network/Connection.h"
#include "Network/Listener.h"
#include "Platform/Platform.h"

namespace {

// Runs the listening side over real loopback sockets, then checks two text helpers against tables.
// The fixture routes the library's error handler into `reports`, which lets a test tell a silent
// failure from a reported one by its code and text. Listeners are opened on port 0 and asked which
// port they got, so no test depends on a fixed number. Listeners and links go back through
// Network::Delete in the test that obtained them.
struct Report {
    int code;
    std::string text;
};
std::vector<Report> reports;
void Record(void*, const char* text, int code) { reports.push_back({code, text}); }

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Network::SetErrorHandler(&Record);
        reports.clear();
    }
    // The handler is set through a free function, not on a fixture object, so without this reset
    // it would outlast the test.
    void TearDown() override { Network::SetErrorHandler(nullptr); }
};

/// A port that was free a moment ago.
std::uint16_t FreePort() {
    Network::Listener* probe = Network::CreateListener(0, "127.0.0.1");
    // Zero stands for failure here: a bound listener has a real port, so callers test for 0 before
    // using the result.
    if (probe == nullptr) return 0;
    const std::uint16_t port = probe->Port();
    Network::Delete(probe);
    return port;
}

TEST_F(ListenerTest, AcceptOnATakenPortGivesNullWithoutReport) {
    // Bound on all interfaces, so the clash does not depend on which local address Accept picks.
    Network::Listener* holder = Network::CreateListener(0, "0.0.0.0");
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(Network::Connection::Accept(holder->Port()), nullptr);
    EXPECT_TRUE(reports.empty());
    Network::Delete(holder);
}

TEST_F(ListenerTest, APeerConnectingWhileAcceptWaitsGetsAWorkingLinkAndThePortCloses) {
    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    // Accept blocks until a peer comes. With a deferred launch it would start only at get(), after
    // the connect loop below had already run out of attempts.
    auto accepted = std::async(std::launch::async, [port] { return Network::Connection::Accept(port); });
    // Accept may not listen yet: a refused attempt is tried again.
    Network::Connection* client = nullptr;
    for (int attempt = 0; attempt < 40 && client == nullptr; ++attempt) {
        client = Network::Connection::Connect("127.0.0.1", port);
        if (client == nullptr) Platform::SleepMilliseconds(50);
    }
    ASSERT_NE(client, nullptr);
    Network::Connection* server = accepted.get();
    ASSERT_NE(server, nullptr);

    // The array holds 5 bytes, terminator included. "pong" has the same length, so `sizeof got`
    // fits both directions and the received text is terminated for the string comparison.
    const char ping[] = "ping";
    char got[sizeof ping] = {};
    ASSERT_TRUE(client->Send(ping, sizeof ping, Network::NoTimeLimit));
    EXPECT_EQ(server->Receive(got, sizeof got, 5000), sizeof got);
    EXPECT_STREQ(got, "ping");
    ASSERT_TRUE(server->Send("pong", sizeof got, Network::NoTimeLimit));
    EXPECT_EQ(client->Receive(got, sizeof got, 5000), sizeof got);
    EXPECT_STREQ(got, "pong");

    // Tried while both ends of the first link are still open: what is gone is the listening
    // socket, not the link.
    EXPECT_EQ(Network::Connection::Connect("127.0.0.1", port), nullptr);
    Network::Delete(client);
    Network::Delete(server);
}

TEST_F(ListenerTest, CreateListenerBindsTheAddressItIsGiven) {
    // A dotted address and a name are bound as given, never widened to all
    // interfaces.
    for (const char* address : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(address);
        Network::Listener* listener = Network::CreateListener(0, address);
        ASSERT_NE(listener, nullptr);
        Platform::Ipv4Endpoint bound;
        // The address is read from the socket itself, so it shows what was really bound.
        ASSERT_TRUE(Platform::GetLocalEndpoint(listener->socketHandle, bound));
        EXPECT_EQ(bound.address, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
        EXPECT_NE(bound.port, 0);

        Network::Connection* client = Network::Connection::Connect("127.0.0.1", listener->Port());
        ASSERT_NE(client, nullptr);
        // One thread is enough: the system completes the connect on the listening socket and
        // queues the link until it is accepted here.
        Network::Connection* server = listener->AcceptConnection(5000);
        EXPECT_NE(server, nullptr);
        Network::Delete(server);
        Network::Delete(client);
        Network::Delete(listener);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(ListenerTest, CreateListenerRefusesANullAddressAndAnUnknownName) {
    EXPECT_EQ(Network::CreateListener(0, nullptr), nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 4);
    EXPECT_EQ(reports[0].text, "Listener: BindAddress can't be specified as null!");

    // Emptied so that the next report is again the only one, at index 0.
    reports.clear();
    EXPECT_EQ(Network::CreateListener(0, "no-such-host.invalid"), nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 14);
    // The resolver's wording differs between systems, so only the fixed prefix is compared, and
    // the length shows that something follows it.
    const std::string prefix = "Can't resolve DNS name. ";
    EXPECT_EQ(reports[0].text.compare(0, prefix.size(), prefix), 0) << reports[0].text;
    EXPECT_GT(reports[0].text.size(), prefix.size()) << "the resolver's text is missing";
}

TEST(IsIPv4Address, TellsDottedAddressesFromOtherTexts) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"127.0.0.1", true},  {"192.168.100.200", true}, {"1.2.3.4", true},    {"999.0.0.1", true},
        {nullptr, false},     {"1.2.3", false},          {"1.2.3.4.5", false}, {"a.b.c.d", false},
        {"localhost", false}, {"1.2.3.", false},         {"1.2.3.x", false},   {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Network::IsIPv4Address(c.text), c.expected) << (c.text != nullptr ? c.text : "null");
    }
}

TEST(Split, KeepsTheNonEmptyPiecesInOrder) {
    struct Case {
        const char* text;
        char delimiter;
        std::vector<std::string> pieces;
    };
    // Empty pieces vanish wherever they stand: ".a..b." gives a and b, and "..." gives nothing.
    // Only the given delimiter cuts, so "1:2.3" split at ':' keeps its dot.
    const Case cases[] = {
        {"a.b.c", '.', {"a", "b", "c"}}, {".a..b.", '.', {"a", "b"}},  {"", '.', {}}, {"...", '.', {}},
        {"abc", '.', {"abc"}},           {"1:2.3", ':', {"1", "2.3"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Network::Split(c.text, c.delimiter), c.pieces) << '"' << c.text << '"';
    }
}

}  // namespace
