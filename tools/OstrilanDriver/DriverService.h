// The simulated driver service: listens on one address and port, serves each
// client on a thread of its own, and ends on a terminate request. It owns the
// simulated instrument that every client shares: the job list, the
// measurements in progress, the measurement generator and the log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Faults.h"
#include "JobSettings.h"
#include "JobStore.h"
#include "MeasurementControl.h"
#include "MeasurementGenerator.h"
#include "ReplaySession.h"
#include "ServiceLog.h"

namespace Network {
class Connection;
class Listener;
struct AcceptResult;
}  // namespace Network

namespace DriverSimulation {

/// The largest request frame the service takes by default: an AddJob2 of a
/// long name and data, or a long user message, fits many times over.
constexpr std::uint32_t DefaultMaxRequestBytes = 1u << 20;

/// Starts a thread that runs `body` ("link" or "measurement" says what for);
/// throws std::system_error when none can be started, as std::thread does.
using ThreadStart = std::function<std::thread(const char* purpose, std::function<void()> body)>;

/// Waits at most `timeoutMs` for a link on the listener and accepts it.
using AcceptLink = std::function<Network::AcceptResult(Network::Listener& listener, std::uint32_t timeoutMs)>;

struct ServiceOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8889;
    ImageSize imageSize;
    JobSettings jobDefaults;          ///< a job's measuring time and samples unless its data says otherwise
    bool verbose = false;             ///< echo every log line on standard error
    std::size_t logLimit = 10000;     ///< lines the log keeps
    std::size_t maxLinks = 256;       ///< links served at once; a further one is closed as soon as it is accepted
    std::uint32_t idleTimeoutMs = 0;  ///< a link silent this long is closed; 0: never
    std::uint32_t maxRequestBytes = DefaultMaxRequestBytes;  ///< a larger frame closes its link
    std::vector<FaultRule> faults;                           ///< faults in the answers on every link
    std::size_t keptAnswerBytes = DefaultKeptAnswerBytes;    ///< answer frames kept for the jobs' last runs
    std::shared_ptr<const ReplayScript> replay;              ///< set: every link is served from this recording
    /// Seams for tests; empty: std::thread and Listener::Accept.
    ThreadStart startThread;
    AcceptLink accept;
};

class DriverService {
public:
    explicit DriverService(ServiceOptions options);
    ~DriverService();
    DriverService(const DriverService&) = delete;
    DriverService& operator=(const DriverService&) = delete;

    /// Listens on the address and port; false (with a diagnostic) when it cannot.
    bool Listen();

    /// The port listened on (the one the system picked for port 0); 0 before Listen.
    std::uint16_t Port() const { return port_; }

    /// Serves clients until a terminate request or RequestStop; requires Listen.
    void Serve();

    /// Listen, then Serve. False when the address could not be listened on.
    bool Run();

    /// Ends Serve: stops accepting (the port is free when it returns),
    /// abandons the measurements in progress and closes every client's link.
    /// Any thread may call it.
    void RequestStop();

    /// Writes one line of the service's own diagnostics to standard error.
    void Diagnose(const std::string& text);

    /// Adds a line to the log and writes it on standard error: what went
    /// wrong with a link or with the service's own resources.
    void Report(const std::string& line);

    /// Shows a user message: one line on standard output.
    void Show(const std::string& utf8);

    /// Starts a thread through the options' seam; throws std::system_error
    /// (or std::bad_alloc) when none can be started.
    std::thread StartThread(const char* purpose, std::function<void()> body);

    /// Waits `duration`, or less when the service stops; false when it stops.
    bool Pause(std::chrono::milliseconds duration);

    const ServiceOptions& Options() const { return options_; }
    JobStore& Jobs() { return jobs_; }
    MeasurementControl& Measurements() { return measurements_; }
    const MeasurementGenerator& Generator() const { return generator_; }
    ServiceLog& Log() { return log_; }

private:
    struct Client {
        Network::Connection* connection;
        int id;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void ServeClient(Client& client);
    /// Takes one accepted link: refused when too many are open or no thread
    /// can be had for it, else served on a thread of its own.
    void AddClient(Network::Connection* connection);
    /// The next link, or null; an accept failure is reported once and
    /// backed off from until an accept succeeds again.
    Network::Connection* NextLink();
    void ReapFinishedClients();
    /// Waits (briefly) until Serve has closed the listener, if it runs.
    void StopListening();

    ServiceOptions options_;
    JobStore jobs_;
    MeasurementControl measurements_;
    MeasurementGenerator generator_;
    ServiceLog log_;
    Network::Listener* listener_ = nullptr;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopRequested_{false};
    std::mutex servingMutex_;
    std::condition_variable servingEnded_;
    bool serving_ = false;  ///< Serve runs and holds the listener
    std::mutex clientsMutex_;
    std::vector<Client*> clients_;
    int lastClientId_ = 0;
    std::mutex outputMutex_;
    std::mutex pauseMutex_;
    std::condition_variable stopping_;  ///< wakes Pause when the service stops
    int failedAccepts_ = 0;             ///< accepts failed since the last that succeeded
};

}  // namespace DriverSimulation
