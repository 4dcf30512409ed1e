#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <atomic>
#include <cassert>
#include <cstring>

#include "ClientDriverAPI/ClientErrorHandler.h"
#include "ClientDriverAPI/MessageCatalogue.h"
#include "Messages/RawMessages.h"
#include "Messages/SerializedMessages.h"
#include "Network/Connection.h"
#include "Network/Memory.h"
#include "Platform/Platform.h"

/// The holders' count of one connection and one pair of service handles.
struct OstrilanLinkShare {
    std::atomic<unsigned> holders{1};
};

namespace {

Platform::ProcessHandle ToPlatform(void* handle) { return reinterpret_cast<Platform::ProcessHandle>(handle); }
void* FromPlatform(Platform::ProcessHandle handle) { return reinterpret_cast<void*>(handle); }

}  // namespace

OstrilanRemoteDriver::OstrilanRemoteDriver()
    : processHandle(nullptr), threadHandle(nullptr), connection(nullptr), share(nullptr) {}

OstrilanRemoteDriver::OstrilanRemoteDriver(const OstrilanRemoteDriver& other)
    : processHandle(other.processHandle),
      threadHandle(other.threadHandle),
      connection(other.connection),
      share(other.share) {
    if (share != nullptr) share->holders.fetch_add(1);
}

OstrilanRemoteDriver::~OstrilanRemoteDriver() { ReleaseLink(); }

OstrilanRemoteDriver& OstrilanRemoteDriver::operator=(const OstrilanRemoteDriver& other) {
    if (share == other.share) return *this;  // self-assignment, or already sharing
    ReleaseLink();
    processHandle = other.processHandle;
    threadHandle = other.threadHandle;
    connection = other.connection;
    share = other.share;
    if (share != nullptr) share->holders.fetch_add(1);
    return *this;
}

void OstrilanRemoteDriver::ReleaseLink() {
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

    connection = Network::Connection::Connect(DriverServiceAddress, DriverServicePort);
    if (connection == nullptr) {
        Platform::StartedProcess started;
        if (!Platform::StartProcessFromCurrentDirectory(DriverServiceProgram, started)) return false;
        threadHandle = FromPlatform(started.thread);
        processHandle = FromPlatform(started.process);
        Platform::SleepMilliseconds(DriverServiceStartupMs);
        connection = Network::Connection::Connect(DriverServiceAddress, DriverServicePort);
        if (connection == nullptr) return false;
    }
    if (!InitConnection()) {
        // A link without every serializer could not carry the requests that
        // hold texts or containers (they would be sent as nothing and wait
        // for ever): it is dropped, and requests then return at once.
        Network::Delete(connection);
        connection = nullptr;
        return false;
    }

    if (withAddress) {
        MsgNetConnect request;
        std::memcpy(request.netAddress, netAddress, sizeof request.netAddress);
        request.connectParameter = ConnectParameter;
        connection->SendMessage(MessageId::NetConnect, request);
    } else {
        MsgConnect request;
        request.connectFlag = 0;
        request.connectParameter = ConnectParameter;
        connection->SendMessage(MessageId::Connect, request);
    }
    MsgAnswer answer;
    return connection->ReceiveMessage(MessageId::ConnectAnswer, answer, Network::NoTimeLimit) && answer.status == 0;
}

bool OstrilanRemoteDriver::InitConnection() {
    assert(connection != nullptr);
    // Every registration must hold: without its serializer a message holding
    // texts or containers could not travel at all.
    bool registered = true;
    registered &= connection->RegisterDeserializer<MsgAnswerJobInfo>(MessageId::GetJobs, &SerializeMessage);
    registered &= connection->RegisterDeserializer<MsgAnswerGetLog>(MessageId::GetLog, &SerializeMessage);
    registered &= connection->RegisterDeserializer<MsgAnswerGetSample>(MessageId::GetSample, &SerializeMessage);
    registered &= connection->RegisterDeserializer<MsgAnswerGetMeasure>(MessageId::GetMeasure, &SerializeMessage);
    registered &= connection->RegisterSerializer<MsgDeleteJob>(MessageId::DeleteJob, &SerializeMessage);
    registered &= connection->RegisterSerializer<MsgGetSample>(MessageId::GetSample, &SerializeMessage);
    registered &= connection->RegisterSerializer<MsgAddJob>(MessageId::AddJob, &SerializeMessage);
    registered &= connection->RegisterSerializer<MsgDoJob>(MessageId::DoJob, &SerializeMessage);
    registered &= connection->RegisterSerializer<MsgUserMessage>(MessageId::UserMessage, &SerializeMessage);
    registered &= connection->RegisterSerializer<MsgGetMeasure>(MessageId::GetMeasure, &SerializeMessage);
    return registered;
}

void OstrilanRemoteDriver::Terminate() {
    if (connection == nullptr) return;
    MsgTerminate request;
    connection->SendMessage(MessageId::Terminate, request);
}
