#include "DriverService.h"

#include <cstdio>

#include "ClientSession.h"
#include "Network/Connection.h"
#include "Network/Listener.h"
#include "Network/Memory.h"

namespace DriverSimulation {
namespace {

// How long one wait for a new client lasts before the stop flag is looked at.
constexpr std::uint32_t AcceptPollMs = 100;

}  // namespace

DriverService::DriverService(ServiceOptions options) : options_(std::move(options)) {}

DriverService::~DriverService() {
    RequestStop();
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (Client* client : clients_) {
        if (client->thread.joinable()) client->thread.join();
        Network::Delete(client->connection);
        delete client;
    }
    clients_.clear();
}

bool DriverService::Run() {
    Network::Listener* listener = Network::CreateListener(options_.port, options_.address.c_str());
    if (listener == nullptr) {
        Diagnose("cannot listen on " + options_.address + " port " + std::to_string(options_.port));
        return false;
    }
    Diagnose("listening on " + options_.address + " port " + std::to_string(listener->Port()));
    while (!stopRequested_.load()) {
        Network::Connection* connection = listener->AcceptConnection(AcceptPollMs);
        ReapFinishedClients();
        if (connection == nullptr) continue;
        auto* client = new Client{connection, {}, {}};
        std::lock_guard<std::mutex> lock(clientsMutex_);
        if (stopRequested_.load()) {
            Network::Delete(connection);
            delete client;
            break;
        }
        clients_.push_back(client);
        client->thread = std::thread([this, client] { Serve(*client); });
    }
    Network::Delete(listener);
    Diagnose("stopped");
    return true;
}

void DriverService::Serve(Client& client) {
    ClientSession session(*this, *client.connection);
    session.Run();
    client.finished.store(true);
}

void DriverService::RequestStop() {
    stopRequested_.store(true);
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (Client* client : clients_) client->connection->Shutdown();
}

void DriverService::ReapFinishedClients() {
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client* client = *it;
        if (!client->finished.load()) {
            ++it;
            continue;
        }
        client->thread.join();
        Network::Delete(client->connection);
        delete client;
        it = clients_.erase(it);
    }
}

void DriverService::Diagnose(const std::string& text) {
    std::lock_guard<std::mutex> lock(diagnosticsMutex_);
    std::fprintf(stderr, "OstrilanDriver: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace DriverSimulation
