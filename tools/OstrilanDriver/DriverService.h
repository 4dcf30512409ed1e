// The simulated driver service: listens on one address and port, serves each
// client on a thread of its own, and ends on a terminate request. It owns the
// simulated instrument that every client shares: the job list, the
// measurements in progress, the measurement generator and the log.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JobSettings.h"
#include "JobStore.h"
#include "MeasurementControl.h"
#include "MeasurementGenerator.h"
#include "ServiceLog.h"

namespace Network {
class Connection;
class Listener;
}  // namespace Network

namespace DriverSimulation {

struct ServiceOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8889;
    ImageSize imageSize;
    JobSettings jobDefaults;       ///< a job's measuring time and samples unless its data says otherwise
    bool verbose = false;          ///< echo every log line on standard error
    std::size_t logLimit = 10000;  ///< lines the log keeps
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

    /// Shows a user message: one line on standard output.
    void Show(const std::string& utf8);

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
};

}  // namespace DriverSimulation
