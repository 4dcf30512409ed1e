#include "SessionRecording.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "DriverService.h"
#include "Network/Connection.h"
#include "Network/Listener.h"
#include "Protocol/MessageIds.h"

namespace SessionRecording {
namespace {

// Long enough for any step of a session; a hung peer ends the relay instead of the test.
constexpr std::uint32_t PatienceMs = 10000;

class Relay {
public:
    void Run(Network::Listener& listener, std::uint16_t servicePort) {
        Network::Connection* client = listener.AcceptConnection(PatienceMs);
        if (client == nullptr) return;
        Network::Connection* service = Network::Connection::Connect("127.0.0.1", servicePort);
        if (service != nullptr) {
            std::thread answers([&] { Pump(*service, *client, false); });
            Pump(*client, *service, true);
            answers.join();
        }
        Network::Delete(service);
        Network::Delete(client);
    }

    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

private:
    // Hands on whole frames until `from` closes, recording each before it
    // goes on, so that a request is recorded before its answer can exist.
    void Pump(Network::Connection& from, Network::Connection& to, bool toService) {
        for (;;) {
            Frame frame{toService, std::vector<std::uint8_t>(16)};
            if (from.Receive(frame.bytes.data(), 16, PatienceMs) != 16) break;
            const std::uint32_t size = static_cast<std::uint32_t>(frame.bytes[0] | frame.bytes[1] << 8 |
                                                                  frame.bytes[2] << 16 | frame.bytes[3] << 24);
            frame.bytes.resize(16 + std::size_t{size});
            if (from.Receive(frame.bytes.data() + 16, size, PatienceMs) != size) break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back(frame);
            }
            if (!to.Send(frame.bytes.data(), frame.bytes.size(), PatienceMs)) break;
        }
    }

    std::mutex mutex_;
    std::vector<Frame> frames_;
};

}  // namespace

std::vector<Frame> Record(const std::string& command, int& exitStatus) {
    DriverSimulation::ServiceOptions options;
    options.port = 0;
    DriverSimulation::DriverService service(options);
    if (!service.Listen()) throw std::runtime_error("the simulated service cannot listen");
    Network::Listener* listener = Network::CreateListener(DriverServicePort, DriverServiceAddress);
    if (listener == nullptr) throw std::runtime_error("port 8889 is taken");
    std::thread serving([&] { service.Serve(); });
    Relay relay;
    std::thread relaying([&] { relay.Run(*listener, service.Port()); });
    exitStatus = std::system(command.c_str());
    relaying.join();
    service.RequestStop();  // already stopped by the session's terminate request, unless it failed
    serving.join();
    Network::Delete(listener);
    return relay.Frames();
}

}  // namespace SessionRecording
