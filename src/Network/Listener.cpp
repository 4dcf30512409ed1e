/*
 * Opens a listening IPv4 socket and turns waiting peers into Connection objects. CreateListener
 * settles the address, as dotted digits or else through the resolver, then binds and listens.
 * Accept waits for readiness before it accepts and wraps the new socket. On both paths a Closer
 * holds the fresh socket until the object that takes it over exists.
 */
#include "Network/Listener.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Hooks/Diagnostics.h"
#include "Hooks/Memory.h"
#include "Network/AddressText.h"
#include "Network/Connection.h"
#include "Network/SocketGuard.h"

namespace Network {
namespace {

// Reads four pieces without checking how many there are, so the caller must have passed the text
// through IsIPv4Address first.
bool ParseDottedAddress(const char* text, Platform::Ipv4Endpoint& endpoint) {
    const std::vector<std::string> pieces = Split(text, '.');
    for (std::size_t i = 0; i < 4; ++i) {
        const unsigned long value = std::strtoul(pieces[i].c_str(), nullptr, 10);
        // "0001" is refused for its length and "256" for its range. Pieces before the refused one
        // are already written to the endpoint.
        if (pieces[i].size() > 3 || value > 255) return false;
        endpoint.address[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

}  // namespace

Listener::Listener(Platform::SocketHandle socket) : socketHandle(socket) {}

Listener::~Listener() { Platform::CloseSocket(socketHandle); }

Connection* Listener::AcceptConnection(std::uint32_t timeoutMs) { return Accept(timeoutMs).connection; }

AcceptResult Listener::Accept(std::uint32_t timeoutMs) {
    AcceptResult result;
    // A timeoutMs above 0x7fffffff counts as no limit, so TimedOut starts the wait again; 5000
    // waits only once.
    Platform::WaitOutcome waited = Platform::WaitForSocket(socketHandle, Platform::Readiness::Readable, timeoutMs);
    // A wait without a limit may come back early on some platforms: it goes on.
    while (waited == Platform::WaitOutcome::TimedOut && timeoutMs > 0x7fffffffU)
        waited = Platform::WaitForSocket(socketHandle, Platform::Readiness::Readable, timeoutMs);
    if (waited != Platform::WaitOutcome::Ready) {
        // A plain timeout leaves failed false, which tells the caller that no peer came.
        result.failed = waited == Platform::WaitOutcome::Failed;
        if (result.failed) result.systemError = Platform::LastSystemError();
        return result;
    }
    Closer accepted(Platform::AcceptConnection(socketHandle));
    if (accepted.Get() == Platform::InvalidSocket) {
        result.failed = true;
        // Read at once, before another system call can replace the code.
        result.systemError = Platform::LastSystemError();
        return result;
    }
    Platform::SetNoDelay(accepted.Get(), true);
    Platform::SetNonBlocking(accepted.Get(), true);
    result.connection = New<Connection>(accepted.Get());
    // The guard lets go only once the Connection exists. When New gives null, the guard keeps the
    // socket and systemError stays 0, which marks a lack of memory.
    if (result.connection != nullptr)
        accepted.Release();
    else
        result.failed = true;
    return result;
}

std::uint16_t Listener::Port() const {
    Platform::Ipv4Endpoint endpoint;
    // 0 also stands for an endpoint that could not be read.
    return Platform::GetLocalEndpoint(socketHandle, endpoint) ? endpoint.port : 0;
}

Listener* CreateListener(std::uint16_t port, const char* BindAddress) {
    // Comes first because the resolver and the socket calls below need the socket library started.
    InitializeSockets();
    if (BindAddress == nullptr) {
        ReportError(nullptr, NullBindAddress, "Listener: BindAddress can't be specified as null!");
        return nullptr;
    }
    Platform::Ipv4Endpoint endpoint;
    // The order matters: ParseDottedAddress relies on the shape that IsIPv4Address has checked.
    if (!IsIPv4Address(BindAddress) || !ParseDottedAddress(BindAddress, endpoint)) {
        // A name, or dotted text that is no address (999.0.0.1): the resolver decides.
        char strPort[16] = {};
        std::snprintf(strPort, sizeof strPort, "%u", static_cast<unsigned>(port));
        const int error = Platform::ResolveIPv4(BindAddress, strPort, endpoint);
        if (error != 0) {
            char text[1024] = {};
            Platform::FormatResolverError(error, text, sizeof text);
            ReportError(nullptr, BindAddressResolutionFailed, "Can't resolve DNS name. %s", text);
            return nullptr;
        }
    }
    // The dotted path fills only the address, so the port is set here for both paths.
    endpoint.port = port;
    Closer listening(Platform::OpenTcpSocket());
    if (listening.Get() == Platform::InvalidSocket) return nullptr;
    // Address reuse has to be settled before Bind, which is where it takes effect.
    Platform::SetExclusiveAddressReuse(listening.Get());
    // A peer that gives up between the readiness wait and the accept would
    // leave a blocking accept waiting past AcceptConnection's time limit;
    // non-blocking, that accept just fails.
    Platform::SetNonBlocking(listening.Get(), true);
    if (!Platform::Bind(listening.Get(), endpoint) || !Platform::Listen(listening.Get(), ListenBacklog)) return nullptr;
    Listener* listener = New<Listener>(listening.Get());
    // The Listener closes the socket in its destructor, so the guard must give it up or it would
    // be closed twice.
    if (listener != nullptr) listening.Release();
    return listener;
}

}  // namespace Network
