#include "DriverService.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "ClientSession.h"
#include "Hooks/Memory.h"
#include "Network/Connection.h"
#include "Network/Listener.h"
#include "Platform/Platform.h"

namespace DriverSimulation {
namespace {

// How long one wait for a new client lasts before the stop flag is looked at.
constexpr std::uint32_t AcceptPollMs = 100;

// The pause after a failed accept. A listener at the descriptor limit stays
// readable while its accept fails, so without it Serve would spin.
constexpr std::chrono::milliseconds AcceptBackoff{100};

std::string AcceptFailureText(const Network::AcceptResult& result) {
    if (result.systemError == 0) return "no memory for its connection";
    char text[256] = {};
    Platform::FormatSystemError(result.systemError, text, sizeof text);
    return std::string(text) + ", code " + std::to_string(result.systemError);
}

}  // namespace

DriverService::DriverService(ServiceOptions options)
    : options_(std::move(options)),
      jobs_(options_.keptAnswerBytes),
      generator_(options_.imageSize),
      log_(options_.logLimit, options_.verbose ? std::function<void(const std::string&)>(
                                                     [this](const std::string& line) { Diagnose(line); })
                                               : std::function<void(const std::string&)>()) {}

DriverService::~DriverService() {
    RequestStop();
    // Joined without the lock: a client thread may still be inside
    // RequestStop (a late terminate request), which takes it.
    std::vector<Client*> clients;
    {
        std::lock_guard<std::mutex> lock(clientsMutex_);
        clients.swap(clients_);
    }
    for (Client* client : clients) {
        if (client->thread.joinable()) client->thread.join();
        Network::Delete(client->connection);
        delete client;
    }
    Network::Delete(listener_);
}

bool DriverService::Listen() {
    listener_ = Network::CreateListener(options_.port, options_.address.c_str());
    if (listener_ == nullptr) {
        Diagnose("cannot listen on " + options_.address + " port " + std::to_string(options_.port) +
                 " (is another program listening there?)");
        return false;
    }
    port_ = listener_->Port();
    Diagnose("listening on " + options_.address + " port " + std::to_string(port_));
    log_.Add("service started on " + options_.address + " port " + std::to_string(port_) + ", images " +
             std::to_string(options_.imageSize.width) + "x" + std::to_string(options_.imageSize.height) + ", " +
             std::to_string(options_.jobDefaults.samples) + " samples, measuring " +
             std::to_string(options_.jobDefaults.measureDelayMs) + " ms");
    if (options_.replay) {
        const ReplayScript& replay = *options_.replay;
        Report("replaying " + replay.path + " (" + std::to_string(replay.exchanges.size()) + " exchanges" +
               (replay.cutReason.empty() ? std::string() : "; the file is cut short: " + replay.cutReason) + ")");
    }
    return true;
}

bool DriverService::Run() {
    if (!Listen()) return false;
    Serve();
    return true;
}

void DriverService::Serve() {
    {
        std::lock_guard<std::mutex> lock(servingMutex_);
        serving_ = true;
    }
    while (!stopRequested_.load()) {
        Network::Connection* connection = NextLink();
        ReapFinishedClients();
        if (connection != nullptr) AddClient(connection);
    }
    Network::Delete(listener_);
    listener_ = nullptr;
    {
        std::lock_guard<std::mutex> lock(servingMutex_);
        serving_ = false;
    }
    servingEnded_.notify_all();
    Diagnose("stopped");
}

Network::Connection* DriverService::NextLink() {
    const Network::AcceptResult result =
        options_.accept ? options_.accept(*listener_, AcceptPollMs) : listener_->Accept(AcceptPollMs);
    if (!result.failed) {
        if (result.connection != nullptr && failedAccepts_ > 0) {
            Report("accepting links again after " + std::to_string(failedAccepts_) + " failed accepts");
            failedAccepts_ = 0;
        }
        return result.connection;
    }
    if (failedAccepts_++ == 0) {
        Report("cannot accept a link (" + AcceptFailureText(result) + "); trying again every " +
               std::to_string(AcceptBackoff.count()) + " ms");
    }
    Pause(AcceptBackoff);
    return nullptr;
}

void DriverService::AddClient(Network::Connection* connection) {
    std::lock_guard<std::mutex> lock(clientsMutex_);
    // A stop that came while accepting has already shut the other links:
    // this one would never be shut, so it is closed here.
    if (stopRequested_.load()) {
        Network::Delete(connection);
        return;
    }
    if (clients_.size() >= options_.maxLinks) {
        log_.Add("refused a link: " + std::to_string(clients_.size()) + " links open, as many as --max-links allows");
        Network::Delete(connection);
        return;
    }
    auto* client = new Client{connection, ++lastClientId_, {}, {}};
    try {
        client->thread = StartThread("link", [this, client] { ServeClient(*client); });
    } catch (const std::exception& error) {  // std::system_error, or std::bad_alloc for the thread's state
        Report("client " + std::to_string(client->id) + ": no thread could be started for its link (" + error.what() +
               "); link closed");
        Network::Delete(connection);
        delete client;
        return;
    }
    clients_.push_back(client);
}

std::thread DriverService::StartThread(const char* purpose, std::function<void()> body) {
    if (options_.startThread) return options_.startThread(purpose, std::move(body));
    return std::thread(std::move(body));
}

bool DriverService::Pause(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(pauseMutex_);
    return !stopping_.wait_for(lock, duration, [this] { return stopRequested_.load(); });
}

void DriverService::StopListening() {
    std::unique_lock<std::mutex> lock(servingMutex_);
    if (!serving_) return;
    // Serve looks at the stop flag only between waits for a client; a link
    // of our own ends the wait at once. So the port is free before the
    // terminating client can start its next command, which would otherwise
    // reach this ending service instead of starting a new one.
    Network::Connection* wake = Network::Connection::Connect(options_.address.c_str(), port_);
    servingEnded_.wait_for(lock, std::chrono::seconds(1), [this] { return !serving_; });
    Network::Delete(wake);
}

void DriverService::ServeClient(Client& client) {
    if (options_.replay) {
        ReplaySession(*this, *client.connection, client.id, options_.replay).Run();
    } else {
        ClientSession session(*this, *client.connection, client.id);
        session.Run();
    }
    client.finished.store(true);
}

void DriverService::RequestStop() {
    const bool first = !stopRequested_.exchange(true);
    {
        // Taken so that a Pause between its check and its wait sees the flag.
        std::lock_guard<std::mutex> lock(pauseMutex_);
    }
    stopping_.notify_all();
    measurements_.AbandonAll();
    if (first) StopListening();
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
    std::lock_guard<std::mutex> lock(outputMutex_);
    std::fprintf(stderr, "OstrilanDriver: %s\n", text.c_str());
    std::fflush(stderr);
}

void DriverService::Report(const std::string& line) {
    log_.Add(line);
    if (!options_.verbose) Diagnose(line);  // verbose: the log echoes it already
}

void DriverService::Show(const std::string& utf8) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    // Written as bytes: a message may hold U+0000, which %s would stop at.
    std::fputs("OstrilanDriver message: ", stdout);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace DriverSimulation
