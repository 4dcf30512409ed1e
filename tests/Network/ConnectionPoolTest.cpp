// The connection pool: starting and stopping workers, workers that cannot be
// started, and many clients served at once by a few workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MemoryHooks.h"
#include "Network/Connection.h"
#include "Network/ConnectionPool.h"
#include "Network/Listener.h"
#include "Platform/Platform.h"

namespace {

struct Report {
    void* source;
    int code;
    std::string text;
};

// Workers report from their own threads.
std::mutex reportsMutex;
std::vector<Report> reports;
TestSupport::CountingMemory* failingMemory = nullptr;  // reset at the first code 3, so one allocation fails

void Record(void* source, const char* text, int code) {
    std::lock_guard<std::mutex> lock(reportsMutex);
    reports.push_back({source, code, text});
    if (code == 3 && failingMemory != nullptr) failingMemory->FailAfter(-1);
}

std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(reportsMutex);
    return reports;
}

// A starter that counts its calls and fails the one numbered failCall.
int starterCalls = 0;
int failCall = 0;
std::uint64_t CountingStarter(Network::ThreadProcedure procedure, void* argument) {
    if (++starterCalls == failCall) return 0;
    return Platform::StartThread(procedure, argument);
}

class ConnectionPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        Network::SetErrorHandler(&Record);
        std::lock_guard<std::mutex> lock(reportsMutex);
        reports.clear();
    }
    void TearDown() override { Network::SetErrorHandler(nullptr); }
};

TEST_F(ConnectionPoolTest, WorkersStartThroughTheStarterAndStop) {
    struct Case {
        const char* name;
        std::uint32_t count;
        int failingParameter;  // 1-based; 0: none
        int failingStart;      // 1-based; 0: none
        std::uint32_t running;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"none", 0, 0, 0, 0, {}},
        {"four", 4, 0, 0, 4, {}},
        {"no memory for the second", 4, 2, 0, 3, {3, 12}},
        {"the starter fails the second", 4, 0, 2, 3, {12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(reportsMutex);
            reports.clear();
        }
        Network::ConnectionPool pool;
        ASSERT_NE(pool.completionPort, 0u);
        starterCalls = 0;
        failCall = c.failingStart;
        Network::SetThreadStarter(&CountingStarter);
        {
            TestSupport::CountingMemory memory;
            if (c.failingParameter > 0) {
                failingMemory = &memory;
                memory.FailAfter(c.failingParameter - 1);
            }
            pool.StartWorkers(c.count);
            failingMemory = nullptr;
            EXPECT_EQ(memory.Counters().allocations, c.count - (c.failingParameter > 0 ? 1u : 0u));
            // A parameter whose thread never started is released at once.
            EXPECT_EQ(memory.Counters().releases, c.failingStart > 0 ? 1u : 0u);
        }  // the workers release their parameters through plain memory functions
        Network::SetThreadStarter(nullptr);
        EXPECT_EQ(starterCalls, static_cast<int>(c.count) - (c.failingParameter > 0 ? 1 : 0));
        EXPECT_EQ(pool.RunningWorkers(), c.running);
        const std::vector<Report> got = Reports();
        ASSERT_EQ(got.size(), c.codes.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].code, c.codes[i]);
        if (!got.empty()) {
            EXPECT_EQ(got.back().source, &pool);
            EXPECT_EQ(got.back().text.rfind("Can't create socket process thread - ", 0), 0u) << got.back().text;
        }
        pool.Stop();
        EXPECT_EQ(pool.RunningWorkers(), 0u);
        EXPECT_EQ(pool.completionPort, 0u);
    }
}

struct Request {
    std::uint32_t client;
    std::uint32_t index;
};
struct Reply {
    std::uint32_t client;
    std::uint32_t index;
    std::uint32_t inFlight;  // handlers running when this one started
};
constexpr std::uint64_t RequestType = 8;

/// What the pool's handler shares between workers.
struct Service {
    std::mutex mutex;
    std::condition_variable peakReached;
    std::uint32_t inFlight = 0;
    std::uint32_t peak = 0;
    std::uint32_t wanted = 0;
};

// Answers every request. The first request of a client waits (for a while)
// until `wanted` handlers run at once, which only happens when as many
// workers serve different connections at the same time.
void Answer(Network::Connection* from, Request& request, void* context) {
    auto& service = *static_cast<Service*>(context);
    Reply reply{request.client, request.index, 0};
    {
        std::unique_lock<std::mutex> lock(service.mutex);
        reply.inFlight = ++service.inFlight;
        if (service.inFlight > service.peak) service.peak = service.inFlight;
        service.peakReached.notify_all();
        if (request.index == 0) {
            service.peakReached.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return service.peak >= service.wanted; });
        }
        --service.inFlight;
    }
    from->SendMessage(RequestType, reply);
}

// Runs one client's session; true when every answer came back right.
bool RunSession(std::uint16_t port, std::uint32_t client, std::uint32_t requests) {
    Network::Connection* connection = Network::Connection::Connect("127.0.0.1", port);
    if (connection == nullptr) return false;
    bool ok = true;
    for (std::uint32_t i = 0; i < requests && ok; ++i) {
        Request request{client, i};
        connection->SendMessage(RequestType, request);
        Reply reply{};
        // A pool that never answers fails the session instead of hanging it.
        ok = connection->State(Network::StateReadable, 15000) &&
             connection->ReceiveMessage(RequestType, reply, Network::NoTimeLimit) && reply.client == client &&
             reply.index == i;
    }
    Network::Delete(connection);
    return ok;
}

TEST_F(ConnectionPoolTest, ServesManyClientsAtOnce) {
    constexpr std::uint32_t Workers = 4;
    constexpr std::uint32_t Clients = 8;
    constexpr std::uint32_t Requests = 25;
    Service service;
    service.wanted = Workers;
    Network::Listener* listener = Network::CreateListener(0, "127.0.0.1");
    ASSERT_NE(listener, nullptr);
    const std::uint16_t port = listener->Port();
    std::atomic<std::uint32_t> completed{0};
    {
        Network::ConnectionPool pool;
        ASSERT_TRUE(pool.RegisterHandler<Request>(RequestType, &Answer, &service));
        pool.StartWorkers(Workers);
        std::vector<std::thread> clients;
        for (std::uint32_t c = 0; c < Clients; ++c) {
            clients.emplace_back([&, c] {
                if (RunSession(port, c, Requests)) ++completed;
            });
        }
        std::uint32_t attached = 0;
        for (std::uint32_t c = 0; c < Clients; ++c) attached += pool.AttachFrom(*listener, 10000) ? 1 : 0;
        for (std::thread& client : clients) client.join();
        EXPECT_EQ(attached, Clients);
        // The pool is destroyed with its workers running.
    }
    Network::Delete(listener);
    EXPECT_EQ(completed.load(), Clients);
    EXPECT_EQ(service.peak, Workers);
    EXPECT_TRUE(Reports().empty());
}

// Polls `condition` for at most ten seconds.
template <class Condition>
bool Eventually(Condition condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        Platform::SleepMilliseconds(10);
    }
    return condition();
}

// True when the peer of `connection` closes it within five seconds.
bool SeesClosed(Network::Connection& connection) {
    std::uint8_t byte = 0;
    return connection.State(Network::StateReadable, 5000) && connection.Receive(&byte, 1, 0) == 0;
}

TEST_F(ConnectionPoolTest, DropsConnectionsThatEndOrSendUnknownFramesAndStopsMidFrame) {
    Service service;
    Network::Listener* listener = Network::CreateListener(0, "127.0.0.1");
    ASSERT_NE(listener, nullptr);
    Network::ConnectionPool pool;
    pool.RegisterHandler<Request>(RequestType, &Answer, &service);
    pool.StartWorkers(2);
    Network::Connection* clients[3] = {};
    for (Network::Connection*& client : clients) {
        client = Network::Connection::Connect("127.0.0.1", listener->Port());
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(pool.AttachFrom(*listener, 5000));
    }
    EXPECT_EQ(pool.AttachedConnections(), 3u);

    Request unknown{0, 1};
    clients[0]->SendMessage(RequestType + 1, unknown);
    EXPECT_TRUE(SeesClosed(*clients[0]));
    Network::Delete(clients[1]);
    EXPECT_TRUE(Eventually([&] { return pool.AttachedConnections() == 1; }));

    // Half a header: a worker now waits for the rest, which never comes.
    const std::uint8_t halfHeader[8] = {8};
    ASSERT_TRUE(clients[2]->Send(halfHeader, sizeof halfHeader, Network::NoTimeLimit));
    Platform::SleepMilliseconds(100);
    pool.Stop();
    EXPECT_EQ(pool.AttachedConnections(), 0u);
    EXPECT_EQ(pool.RunningWorkers(), 0u);
    EXPECT_TRUE(SeesClosed(*clients[2]));
    EXPECT_FALSE(pool.Attach(Network::Connection::Connect("127.0.0.1", listener->Port())));

    // The pool closed the first link with that frame's payload unread, so the
    // client may see it reset rather than closed.
    for (const Report& report : Reports()) {
        EXPECT_TRUE(report.source == clients[0] && report.code == 7) << report.code << " " << report.text;
    }
    Network::Delete(clients[0]);
    Network::Delete(clients[2]);
    Network::Delete(listener);
}

}  // namespace
