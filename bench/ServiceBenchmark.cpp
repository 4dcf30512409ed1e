// How many requests a second the simulated service serves with 1, 8, 32 and
// 64 clients at once: DoJob+GetMeasure pairs (a measurement without delay,
// then its result with the default 64x48 images), and plain Cancel round
// trips. The service runs in this process on a port of its own; each client
// is a thread with its own link, made before the clock runs, asking as fast
// as the answers come for one second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientDriverAPI/RequestCore.h"
#include "DriverService.h"
#include "Protocol/MessageIds.h"

namespace {

using Clock = std::chrono::steady_clock;
using ClientDriverAPI::Outcome;

constexpr auto LoadTime = std::chrono::seconds(1);

// A link with the client's registrations and the connect handshake done.
Network::Connection* Link(std::uint16_t port) {
    Network::Connection* connection = Network::Connection::Connect("127.0.0.1", port);
    if (connection == nullptr) return nullptr;
    MsgConnect request;
    request.connectParameter = ConnectParameter;
    std::int32_t status = -1;
    if (!ClientDriverAPI::RegisterSerializers(*connection) ||
        ClientDriverAPI::RequestStatus(*connection, MessageId::Connect, request, status, 10000) != Outcome::Answered) {
        Network::Delete(connection);
        return nullptr;
    }
    return connection;
}

bool MeasureAndFetch(Network::Connection& link, const std::string& job) {
    MsgDoJob run{job};
    MsgGetMeasure fetch{job};
    MsgAnswerGetMeasure answer;
    std::int32_t status = -1;
    return ClientDriverAPI::RequestStatus(link, MessageId::DoJob, run, status, 10000) == Outcome::Answered &&
           status == 0 &&
           ClientDriverAPI::RequestAnswer(link, MessageId::GetMeasure, fetch, answer, 10000) == Outcome::Answered &&
           answer.status == 0;
}

bool CancelNothing(Network::Connection& link, const std::string&) {
    MsgCancel cancel;
    std::int32_t status = -1;
    return ClientDriverAPI::RequestStatus(link, MessageId::Cancel, cancel, status, 10000) == Outcome::Answered;
}

// Runs `clients` clients against a fresh service, each repeating `operation`
// for LoadTime; reports operations per second and failures.
void Load(benchmark::State& state, bool (*operation)(Network::Connection&, const std::string&)) {
    DriverSimulation::ServiceOptions options;
    options.port = 0;
    DriverSimulation::DriverService service(options);
    if (!service.Listen()) {
        state.SkipWithError("the service cannot listen");
        return;
    }
    std::thread serving([&] { service.Serve(); });
    const int clients = static_cast<int>(state.range(0));
    std::vector<Network::Connection*> links;
    std::vector<std::string> jobs;
    for (int i = 0; i < clients; ++i) {
        Network::Connection* link = Link(service.Port());
        if (link == nullptr) break;
        jobs.push_back("bench-" + std::to_string(i));
        MsgAddJob add{jobs.back(), "", 0};
        std::int32_t status = -1;
        ClientDriverAPI::RequestStatus(*link, MessageId::AddJob, add, status, 10000);
        links.push_back(link);
    }
    if (static_cast<int>(links.size()) != clients) state.SkipWithError("not every client could link");
    double operations = 0, failures = 0, seconds = 0;
    for (auto _ : state) {
        std::atomic<bool> go{false};
        std::atomic<long> done{0};
        std::atomic<long> failed{0};
        Clock::time_point end;
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < links.size(); ++i) {
            threads.emplace_back([&, i] {
                while (!go.load()) std::this_thread::yield();
                while (Clock::now() < end) {
                    if (operation(*links[i], jobs[i]))
                        ++done;
                    else
                        ++failed;
                }
            });
        }
        const auto start = Clock::now();
        end = start + LoadTime;
        go = true;
        for (std::thread& thread : threads) thread.join();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        operations += static_cast<double>(done.load());
        failures += static_cast<double>(failed.load());
    }
    for (Network::Connection* link : links) Network::Delete(link);
    service.RequestStop();
    serving.join();
    state.counters["ops_per_s"] = seconds > 0 ? operations / seconds : 0;
    state.counters["failures"] = failures;
}

void BM_ServiceDoJobAndGetMeasure(benchmark::State& state) { Load(state, &MeasureAndFetch); }
BENCHMARK(BM_ServiceDoJobAndGetMeasure)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ServiceCancel(benchmark::State& state) { Load(state, &CancelNothing); }
BENCHMARK(BM_ServiceCancel)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
