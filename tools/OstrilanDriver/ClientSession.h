// One client's link to the simulated service: the handlers of every request
// type, registered on the client's connection, and the loop that runs them.
#pragma once

namespace Network {
class Connection;
}

namespace DriverSimulation {

class DriverService;

class ClientSession {
public:
    ClientSession(DriverService& service, Network::Connection& connection);

    /// Serves the client's requests until it disconnects or the service stops.
    void Run();

private:
    DriverService& service_;
    Network::Connection& connection_;
};

}  // namespace DriverSimulation
