#include "ClientDriverAPI/RequestCore.h"

#include <cstring>
#include <mutex>

#include "Network/Memory.h"
#include "Protocol/Catalogue.h"
#include "Protocol/MessageIds.h"

namespace ClientDriverAPI {
namespace {

// The connect handshake: both requests are answered under the connect id.
Outcome Handshake(Network::Connection& connection, const std::uint8_t* netAddress, std::int32_t& status) {
    bool sent = false;
    if (netAddress != nullptr) {
        MsgNetConnect request;
        std::memcpy(request.netAddress, netAddress, sizeof request.netAddress);
        request.connectParameter = ConnectParameter;
        sent = connection.SendMessage(MessageId::NetConnect, request);
    } else {
        MsgConnect request;
        request.connectFlag = 0;
        request.connectParameter = ConnectParameter;
        sent = connection.SendMessage(MessageId::Connect, request);
    }
    if (!sent) return Outcome::LinkBroken;
    MsgAnswer answer;
    const Outcome outcome = OutcomeOf(connection.AwaitMessage(MessageId::ConnectAnswer, answer, Network::NoTimeLimit));
    if (outcome == Outcome::Answered) status = answer.status;
    return outcome;
}

}  // namespace

// Every registration must hold: without its serializer a message holding
// texts or containers could not travel at all (it would be sent as nothing
// and its answer awaited for ever). What the client sends serialized gets a
// serializer, what it receives serialized a deserializer.
bool RegisterSerializers(Network::Connection& connection) {
    bool registered = true;
    Protocol::ForEachExchange([&](auto exchange) {
        using Exchange = decltype(exchange);
        using Request = typename Exchange::Request;
        using Answer = typename Exchange::Answer;
        if constexpr (Protocol::EncodingOf<Request>() == Protocol::Encoding::Serialized)
            registered = connection.RegisterSerializer<Request>(Exchange::requestId, &SerializeMessage) && registered;
        if constexpr (Protocol::EncodingOf<Answer>() == Protocol::Encoding::Serialized)
            registered = connection.RegisterDeserializer<Answer>(Exchange::answerId, &SerializeMessage) && registered;
    });
    return registered;
}

Outcome OutcomeOf(Network::ReceiveResult result) {
    switch (result) {
        case Network::ReceiveResult::Received: return Outcome::Answered;
        case Network::ReceiveResult::LinkFailed: return Outcome::LinkBroken;
        case Network::ReceiveResult::NoMemory: return Outcome::NoMemory;
        case Network::ReceiveResult::Undecodable: return Outcome::MalformedAnswer;
        case Network::ReceiveResult::DeadlinePassed: return Outcome::TimedOut;
    }
    return Outcome::LinkBroken;
}

Outcome OpenLink(ServiceLink& link, const char* program, const std::uint8_t* netAddress, std::int32_t& status) {
    link.connection = Network::Connection::Connect(DriverServiceAddress, DriverServicePort);
    if (link.connection == nullptr) {
        // Drivers that connect on several threads at once start one service
        // between them: the first starts it, the others wait and then find it.
        static std::mutex starting;
        const std::lock_guard<std::mutex> lock(starting);
        link.connection = Network::Connection::Connect(DriverServiceAddress, DriverServicePort);
        if (link.connection == nullptr) {
            Platform::StartedProcess started;
            if (!Platform::StartProcessFromCurrentDirectory(program, started)) return Outcome::NotConnected;
            link.thread = started.thread;
            link.process = started.process;
            Platform::SleepMilliseconds(DriverServiceStartupMs);
            link.connection = Network::Connection::Connect(DriverServiceAddress, DriverServicePort);
            if (link.connection == nullptr) return Outcome::NotConnected;
        }
    }
    if (!RegisterSerializers(*link.connection)) {
        // A link without every serializer could not carry the requests that
        // hold texts or containers: it is dropped, and requests then return
        // at once.
        Network::Delete(link.connection);
        link.connection = nullptr;
        return Outcome::NoMemory;
    }
    return Handshake(*link.connection, netAddress, status);
}

void CloseLink(ServiceLink& link) {
    if (link.thread != 0) Platform::CloseProcessHandle(link.thread);
    if (link.process != 0) Platform::CloseProcessHandle(link.process);
    Network::Delete(link.connection);
    link = ServiceLink{};
}

Outcome SendTerminate(Network::Connection& connection) {
    MsgTerminate request;
    return connection.SendMessage(MessageId::Terminate, request) ? Outcome::Answered : Outcome::LinkBroken;
}

}  // namespace ClientDriverAPI
