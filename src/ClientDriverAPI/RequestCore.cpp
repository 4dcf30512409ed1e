#include "ClientDriverAPI/RequestCore.h"

#include <cstring>
#include <mutex>

#include "Network/Diagnostics.h"
#include "Network/Memory.h"
#include "Protocol/Catalogue.h"
#include "Protocol/MessageIds.h"

namespace ClientDriverAPI {
namespace {

// How often a started service's listener is looked for.
constexpr std::uint32_t ServiceProbeIntervalMs = 5;

// The connect handshake: both requests are answered under the connect id.
Outcome Handshake(Network::Connection& connection, const std::uint8_t* netAddress, std::int32_t& status,
                  std::uint32_t timeoutMs) {
    MsgAnswer answer;
    Outcome outcome = Outcome::Answered;
    if (netAddress != nullptr) {
        MsgNetConnect request;
        std::memcpy(request.netAddress, netAddress, sizeof request.netAddress);
        request.connectParameter = ConnectParameter;
        outcome = Exchange(connection, MessageId::NetConnect, request, MessageId::ConnectAnswer, answer, timeoutMs);
    } else {
        MsgConnect request;
        request.connectFlag = 0;
        request.connectParameter = ConnectParameter;
        outcome = Exchange(connection, MessageId::Connect, request, MessageId::ConnectAnswer, answer, timeoutMs);
    }
    if (outcome == Outcome::Answered) status = answer.status;
    return outcome;
}

// After starting the service: its listener is looked for every few
// milliseconds for up to the start-up second, quietly, since it is not
// there yet; then comes the last try, which reports as any connect does.
Network::Connection* AwaitStartedService() {
    const std::uint64_t until = Platform::MonotonicMilliseconds() + DriverServiceStartupMs;
    while (Platform::MonotonicMilliseconds() < until) {
        Platform::SleepMilliseconds(ServiceProbeIntervalMs);
        Network::Connection* connection =
            Network::Connection::Connect(DriverServiceAddress, DriverServicePort, Network::ReportRefusal::No);
        if (connection != nullptr) return connection;
    }
    return Network::Connection::Connect(DriverServiceAddress, DriverServicePort);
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

namespace detail {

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

void ReportTimeout(std::uint64_t type, std::uint32_t timeoutMs) {
    Network::ReportError(nullptr, Network::RequestTimedOut,
                         "Request of type %u got no answer within %u ms; the link is dropped",
                         static_cast<unsigned>(type), static_cast<unsigned>(timeoutMs));
}

}  // namespace detail

Outcome OpenLink(ServiceLink& link, const char* program, const std::uint8_t* netAddress, std::int32_t& status,
                 std::uint32_t timeoutMs, Recording::FrameRecorder* recorder) {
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
            link.connection = AwaitStartedService();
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
    link.connection->recorder = recorder;
    return Handshake(*link.connection, netAddress, status, timeoutMs);
}

void CloseLink(ServiceLink& link) {
    if (link.thread != 0) Platform::CloseProcessHandle(link.thread);
    if (link.process != 0) Platform::CloseProcessHandle(link.process);
    Network::Delete(link.connection);
    link = ServiceLink{};
}

Outcome SendTerminate(Network::Connection& connection, std::uint32_t timeoutMs) {
    MsgTerminate request;
    // The service ends: what the link keeps for the next large answer goes.
    connection.ReleaseKeptReceiveStorage();
    const std::uint64_t deadline = Network::Connection::DeadlineAfter(timeoutMs);
    if (connection.SendMessage(MessageId::Terminate, request, deadline)) return Outcome::Answered;
    if (Platform::MonotonicMilliseconds() < deadline) return Outcome::LinkBroken;
    connection.Abandon();
    return Outcome::TimedOut;
}

}  // namespace ClientDriverAPI
