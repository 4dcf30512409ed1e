#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include "ClientDriverAPI/ClientErrorHandler.h"
#include "ClientDriverAPI/LinkShare.h"
#include "ClientDriverAPI/RequestCore.h"
#include "Network/Memory.h"
#include "Platform/Platform.h"
#include "Protocol/MessageIds.h"
#include "Recording/FrameRecorder.h"

namespace {

Platform::ProcessHandle ToPlatform(void* handle) { return reinterpret_cast<Platform::ProcessHandle>(handle); }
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
    if (connection != nullptr && recorder != nullptr && connection->Recorder() == recorder)
        connection->SetRecorder(nullptr);
    if (share != nullptr && share->holders.fetch_sub(1) == 1) {
        if (threadHandle != nullptr) Platform::CloseProcessHandle(ToPlatform(threadHandle));
        if (processHandle != nullptr) Platform::CloseProcessHandle(ToPlatform(processHandle));
        Network::Delete(connection);
        Network::Delete(share);
    }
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

    ClientDriverAPI::ServiceLink link;
    std::int32_t status = 0;
    const ClientDriverAPI::Outcome outcome = ClientDriverAPI::OpenLink(
        link, DriverServiceProgram, withAddress ? netAddress : nullptr, status, requestTimeoutMs, recorder);
    // The handles of a started service are kept even when no link came of it.
    connection = link.connection;
    processHandle = FromPlatform(link.process);
    threadHandle = FromPlatform(link.thread);
    return outcome == ClientDriverAPI::Outcome::Answered && status == 0;
}

void OstrilanRemoteDriver::SetRequestTimeout(unsigned int milliseconds) { requestTimeoutMs = milliseconds; }

bool OstrilanRemoteDriver::StartRecording(const char* path) {
    StopRecording();
    if (path == nullptr) return false;
    recorder = Recording::FrameRecorder::Open(path);
    if (recorder == nullptr) return false;
    if (Network::Connection* link = Link()) link->SetRecorder(recorder);
    return true;
}

void OstrilanRemoteDriver::StopRecording() {
    if (recorder == nullptr) return;
    if (connection != nullptr && connection->Recorder() == recorder) connection->SetRecorder(nullptr);
    Network::Delete(recorder);
    recorder = nullptr;
}

Network::Connection* OstrilanRemoteDriver::Link() const {
    // A connection abandoned after a time-out stays until its last holder
    // lets go, but carries no request any more.
    if (connection == nullptr || connection->Abandoned()) return nullptr;
    return connection;
}

void OstrilanRemoteDriver::Terminate() {
    Network::Connection* link = Link();
    if (link == nullptr) return;
    // The service ends: what the link keeps for the next answers goes.
    std::vector<JobAdvancedInfo>().swap(share->spareJobs);
    ClientDriverAPI::SendTerminate(*link, requestTimeoutMs);
}
