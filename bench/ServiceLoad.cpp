// Load on a running simulated service, while an honest client measures how
// long its requests take. A program of its own, outside CTest:
//
//   ServiceLoad PORT idle N SECONDS       N links that connect, then stay silent
//   ServiceLoad PORT sessions N SECONDS   N threads running whole sessions back to back
//   ServiceLoad PORT slowloris N SECONDS  N links that send a request one byte a second
//   ServiceLoad PORT hold N SECONDS       N links that connect and send nothing, no honest client
//                                         (to hold a service at its descriptor limit)
//   ServiceLoad PORT pairs N SECONDS      N links, each with a job of its own, sending DoJob then
//                                         GetMeasure back to back
//   ServiceLoad PORT fetches N SECONDS    as pairs, but one DoJob, then GetMeasure after GetMeasure
//
// The honest client opens a link and sends GetJobs every 100 ms; it prints
// the slowest and the median of both. scripts/service-load.sh starts the
// service and reads its threads, memory and CPU time meanwhile.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ClientDriverAPI/RequestCore.h"
#include "Messages/RawMessages.h"
#include "Messages/SerializedMessages.h"
#include "Network/Connection.h"
#include "Protocol/MessageIds.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A link with the client's registrations and the connect handshake done; null when either failed.
Network::Connection* Link(std::uint16_t port) {
    Network::Connection* connection = Network::Connection::Connect("127.0.0.1", port);
    if (connection == nullptr) return nullptr;
    ClientDriverAPI::RegisterSerializers(*connection);
    MsgConnect request;
    request.connectParameter = ConnectParameter;
    MsgAnswer answer;
    if (!connection->SendMessage(MessageId::Connect, request) ||
        !connection->ReceiveMessage(MessageId::ConnectAnswer, answer, 10000)) {
        Network::Delete(connection);
        return nullptr;
    }
    return connection;
}

template <class Request>
bool Status(Network::Connection& connection, std::uint64_t type, Request request) {
    // `request` is a copy: SendMessage takes the message by reference.
    MsgAnswer answer;
    return connection.SendMessage(type, request) && connection.ReceiveMessage(type, answer, 10000);
}

// One whole session: link, add, measure, fetch the result, delete, close.
bool WholeSession(std::uint16_t port, const std::string& job) {
    Network::Connection* connection = Link(port);
    if (connection == nullptr) return false;
    MsgAnswerGetMeasure measure;
    MsgGetMeasure fetch{job};
    const bool done = Status(*connection, MessageId::AddJob, MsgAddJob{job, "load", 0}) &&
                      Status(*connection, MessageId::DoJob, MsgDoJob{job}) &&
                      connection->SendMessage(MessageId::GetMeasure, fetch) &&
                      connection->ReceiveMessage(MessageId::GetMeasure, measure, 10000) &&
                      Status(*connection, MessageId::DeleteJob, MsgDeleteJob{job});
    Network::Delete(connection);
    return done;
}

// On one link with a job of its own: a DoJob (every time, or once for
// `fetchesOnly`) and a GetMeasure, until `stop`; counts the GetMeasure answers.
void Pairs(std::uint16_t port, const std::string& job, bool fetchesOnly, const std::atomic<bool>& stop,
           std::atomic<long>& done, std::atomic<long>& failed) {
    Network::Connection* connection = Link(port);
    if (connection == nullptr || !Status(*connection, MessageId::AddJob, MsgAddJob{job, "load", 0})) {
        ++failed;
        Network::Delete(connection);
        return;
    }
    for (bool first = true; !stop.load(); first = false) {
        MsgAnswerGetMeasure measure;
        MsgGetMeasure fetch{job};
        const bool ok = ((fetchesOnly && !first) || Status(*connection, MessageId::DoJob, MsgDoJob{job})) &&
                        connection->SendMessage(MessageId::GetMeasure, fetch) &&
                        connection->ReceiveMessage(MessageId::GetMeasure, measure, 10000) && measure.status == 0;
        ++(ok ? done : failed);
        if (!ok) break;
    }
    Status(*connection, MessageId::DeleteJob, MsgDeleteJob{job});
    Network::Delete(connection);
}

struct Figures {
    std::vector<double> linkMs;
    std::vector<double> requestMs;
    int failures = 0;
};

void Print(const char* what, std::vector<double> values) {
    if (values.empty()) {
        std::printf("%-22s no samples\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-22s %zu samples, median %.2f ms, slowest %.2f ms\n", what, values.size(), values[values.size() / 2],
                values.back());
}

// The honest client: a new link, then a GetJobs, every 100 ms until `end`.
Figures Honest(std::uint16_t port, Clock::time_point end) {
    Figures figures;
    while (Clock::now() < end) {
        const auto linking = Clock::now();
        Network::Connection* connection = Link(port);
        if (connection == nullptr) {
            ++figures.failures;
        } else {
            figures.linkMs.push_back(MillisecondsSince(linking));
            const auto asking = Clock::now();
            MsgAnswerJobInfo jobs;
            MsgGetJobs request;
            if (connection->SendMessage(MessageId::GetJobs, request) &&
                connection->ReceiveMessage(MessageId::GetJobs, jobs, 10000))
                figures.requestMs.push_back(MillisecondsSince(asking));
            else
                ++figures.failures;
            Network::Delete(connection);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: ServiceLoad PORT idle|sessions|slowloris|hold|pairs|fetches N SECONDS\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const std::string mode = argv[2];
    const int count = std::atoi(argv[3]);
    const auto seconds = std::chrono::seconds(std::atoi(argv[4]));
    std::atomic<bool> stop{false};
    std::atomic<long> sessions{0};
    std::atomic<long> failedSessions{0};
    std::vector<Network::Connection*> links;
    std::vector<std::thread> threads;

    if (mode == "idle" || mode == "slowloris" || mode == "hold") {
        for (int i = 0; i < count; ++i) {
            Network::Connection* connection =
                mode == "idle" ? Link(port) : Network::Connection::Connect("127.0.0.1", port);
            if (connection != nullptr) links.push_back(connection);
        }
        std::printf("%zu of %d links open\n", links.size(), count);
    }
    if (mode == "slowloris") {
        // An AddJob frame announcing 64 KiB, sent one byte a second on every link.
        threads.emplace_back([&] {
            unsigned char header[16] = {0, 0, 1, 0, 0, 0, 0, 0, static_cast<unsigned char>(MessageId::AddJob)};
            for (std::size_t at = 0; !stop.load(); ++at) {
                const unsigned char byte = at < sizeof header ? header[at] : 'x';
                for (Network::Connection* link : links) link->Send(&byte, 1, 1000);
                for (int i = 0; i < 10 && !stop.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    if (mode == "sessions") {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&, i] {
                for (long run = 0; !stop.load(); ++run) {
                    if (WholeSession(port, "load-" + std::to_string(i) + "-" + std::to_string(run)))
                        ++sessions;
                    else
                        ++failedSessions;
                }
            });
        }
    }
    if (mode == "pairs" || mode == "fetches") {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                Pairs(port, "pair-" + std::to_string(i), mode == "fetches", stop, sessions, failedSessions);
            });
    }
    if (mode == "hold") {
        std::this_thread::sleep_for(seconds);
        for (Network::Connection* link : links) Network::Delete(link);
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the load settles first
    const auto started = Clock::now();
    const Figures figures = Honest(port, started + seconds);
    const double elapsed = MillisecondsSince(started) / 1000.0;
    stop = true;
    for (std::thread& thread : threads) thread.join();
    for (Network::Connection* link : links) Network::Delete(link);

    std::printf("mode %s, %d, %.1f s\n", mode.c_str(), count, elapsed);
    Print("honest link+connect", figures.linkMs);
    Print("honest GetJobs", figures.requestMs);
    std::printf("honest failures        %d\n", figures.failures);
    if (mode == "sessions")
        std::printf("whole sessions         %ld (%.0f/s), %ld failed\n", sessions.load(),
                    static_cast<double>(sessions.load()) / elapsed, failedSessions.load());
    if (mode == "pairs" || mode == "fetches")
        std::printf("%-22s %ld (%.0f/s), %ld failed\n", mode == "pairs" ? "DoJob+GetMeasure pairs" : "GetMeasure",
                    sessions.load(), static_cast<double>(sessions.load()) / elapsed, failedSessions.load());
    return figures.failures == 0 ? 0 : 1;
}
