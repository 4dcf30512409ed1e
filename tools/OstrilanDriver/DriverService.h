// The simulated driver service: listens on one address and port, serves each
// client on a thread of its own, and ends on a terminate request.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Network {
class Connection;
class Listener;
}  // namespace Network

namespace DriverSimulation {

struct ServiceOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8889;
};

class DriverService {
public:
    explicit DriverService(ServiceOptions options);
    ~DriverService();
    DriverService(const DriverService&) = delete;
    DriverService& operator=(const DriverService&) = delete;

    /// Serves clients until a terminate request arrives. False when the
    /// address could not be listened on.
    bool Run();

    /// Ends Run: stops accepting and closes every client's link.
    void RequestStop();

    /// Writes one line of the service's own diagnostics to standard error.
    void Diagnose(const std::string& text);

private:
    struct Client {
        Network::Connection* connection;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void Serve(Client& client);
    void ReapFinishedClients();

    ServiceOptions options_;
    std::atomic<bool> stopRequested_{false};
    std::mutex clientsMutex_;
    std::vector<Client*> clients_;
    std::mutex diagnosticsMutex_;
};

}  // namespace DriverSimulation
