#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include "ClientDriverAPI/ClientErrorHandler.h"
#include "ClientDriverAPI/LinkShare.h"
#include "Hooks/Memory.h"
#include "Protocol/MessageIds.h"

namespace {

void* FromPlatform(Platform::ProcessHandle handle) { return reinterpret_cast<void*>(handle); }

}  // namespace

OstrilanRemoteDriver::OstrilanRemoteDriver()
    : processHandle(nullptr),
      threadHandle(nullptr),
      connection(nullptr),
      share(nullptr),
      requestTimeoutMs(Network::NoTimeLimit),
      recorder(nullptr) {}

OstrilanRemoteDriver::OstrilanRemoteDriver(const OstrilanRemoteDriver& other)
    : processHandle(other.processHandle),
      threadHandle(other.threadHandle),
      connection(other.connection),
      share(other.share),
      requestTimeoutMs(other.requestTimeoutMs),
      recorder(nullptr) {
    if (share != nullptr) share->holders.fetch_add(1);
}

OstrilanRemoteDriver::~OstrilanRemoteDriver() {
    StopRecording();
    ReleaseLink();
}

OstrilanRemoteDriver& OstrilanRemoteDriver::operator=(const OstrilanRemoteDriver& other) {
    if (share == other.share) return *this;  // self-assignment, or already sharing
    StopRecording();
    ReleaseLink();
    processHandle = other.processHandle;
    threadHandle = other.threadHandle;
    connection = other.connection;
    share = other.share;
    requestTimeoutMs = other.requestTimeoutMs;
    if (share != nullptr) share->holders.fetch_add(1);
    return *this;
}

void OstrilanRemoteDriver::ReleaseLink() {
    // The connection may live on in copies; this object's recorder does not.
    ClientDriverAPI::DetachRecorder(recorder, connection);
    // The last holder's session closes the link and the service's handles.
    if (share != nullptr && share->holders.fetch_sub(1) == 1) Network::Delete(share);
    processHandle = nullptr;
    threadHandle = nullptr;
    connection = nullptr;
    share = nullptr;
}

bool OstrilanRemoteDriver::Connect() {
    unsigned char Dummy[4] = {};
    return InternalConnect(false, Dummy);
}

bool OstrilanRemoteDriver::NetConnect(unsigned char* const netAddress) {
    // Without its four bytes there is no request to send.
    if (netAddress == nullptr) return false;
    return InternalConnect(true, netAddress);
}

bool OstrilanRemoteDriver::InternalConnect(bool withAddress, unsigned char* const netAddress) {
    Network::SetErrorHandler(&ClientDriverAPI::PrintReport);
    ReleaseLink();
    share = Network::New<OstrilanLinkShare>();
    if (share == nullptr) return false;
    std::int32_t status = 0;
    const ClientDriverAPI::Outcome outcome = share->session.Open(
        DriverServiceProgram, withAddress ? netAddress : nullptr, status, requestTimeoutMs, recorder);
    // Mirrors of the session's link; the handles of a started service are
    // kept even when no link came of it.
    const ClientDriverAPI::ServiceLink& link = share->session.Service();
    connection = link.connection;
    processHandle = FromPlatform(link.process);
    threadHandle = FromPlatform(link.thread);
    return outcome == ClientDriverAPI::Outcome::Answered && status == 0;
}

void OstrilanRemoteDriver::SetRequestTimeout(unsigned int milliseconds) { requestTimeoutMs = milliseconds; }

bool OstrilanRemoteDriver::StartRecording(const char* path) {
    StopRecording();
    return ClientDriverAPI::StartRecording(recorder, path, Link());
}

void OstrilanRemoteDriver::StopRecording() { ClientDriverAPI::StopRecording(recorder, connection); }

Network::Connection* OstrilanRemoteDriver::Link() const { return share != nullptr ? share->session.Link() : nullptr; }

void OstrilanRemoteDriver::Terminate() {
    if (Link() == nullptr) return;
    // The service ends: what the link keeps for the next answers goes with it.
    share->session.Terminate(requestTimeoutMs);
}
