#include "ClientDriverAPI/RequestCore.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "Hooks/Diagnostics.h"
#include "Hooks/Memory.h"
#include "Protocol/Catalogue.h"
#include "Protocol/MessageIds.h"

namespace ClientDriverAPI {
namespace {

// How often a started service's listener is looked for.
constexpr std::uint32_t ServiceProbeIntervalMs = 5;

// The connect handshake: both requests are answered under the connect id.
// `timeoutMs` is the limit of the whole connect, which ends at `deadline`.
Outcome Handshake(Network::Connection& connection, const std::uint8_t* netAddress, std::int32_t& status,
                  std::uint64_t deadline, std::uint32_t timeoutMs) {
    MsgAnswer answer;
    Outcome outcome = Outcome::Answered;
    if (netAddress != nullptr) {
        MsgNetConnect request;
        std::memcpy(request.netAddress, netAddress, sizeof request.netAddress);
        request.connectParameter = ConnectParameter;
        outcome = ExchangeBefore(connection, MessageId::NetConnect, request, MessageId::ConnectAnswer, answer, deadline,
                                 timeoutMs);
    } else {
        MsgConnect request;
        request.connectFlag = 0;
        request.connectParameter = ConnectParameter;
        outcome = ExchangeBefore(connection, MessageId::Connect, request, MessageId::ConnectAnswer, answer, deadline,
                                 timeoutMs);
    }
    if (outcome == Outcome::Answered) status = answer.status;
    return outcome;
}

// One attempt to reach the service, waiting no longer than `deadline` allows.
Network::Connection* Attempt(std::uint64_t deadline, Network::ReportRefusal refusal = Network::ReportRefusal::Yes) {
    const std::uint32_t left = Network::Connection::WaitLeft(deadline);
    return Network::Connection::Connect(DriverServiceAddress, DriverServicePort, refusal,
                                        left < Network::ConnectWaitMs ? left : Network::ConnectWaitMs);
}

// The wait for a service started at `startedAt`: its listener is looked for
// every few milliseconds, quietly, since it is not there yet, until the
// start-up second has passed; then comes the last attempt, which reports as
// any connect does. A `deadline` that comes first ends the wait without it.
Network::Connection* AwaitStartedService(std::uint64_t startedAt, std::uint64_t deadline) {
    const std::uint64_t startupEnd = startedAt + DriverServiceStartupMs;
    const std::uint64_t until = deadline < startupEnd ? deadline : startupEnd;
    for (std::uint64_t now = Platform::MonotonicMilliseconds(); now < until; now = Platform::MonotonicMilliseconds()) {
        const std::uint64_t pause = until - now < ServiceProbeIntervalMs ? until - now : ServiceProbeIntervalMs;
        Platform::SleepMilliseconds(static_cast<std::uint32_t>(pause));
        if (Network::Connection* connection = Attempt(until, Network::ReportRefusal::No)) return connection;
    }
    if (Platform::MonotonicMilliseconds() >= deadline) return nullptr;
    return Attempt(deadline);
}

// The services started by this process so far, when the last one was, and
// whether a driver has reached it since; changed under the start lock.
std::atomic<std::uint64_t> servicesStarted{0};
std::uint64_t lastStartAt = 0;
bool lastStartReached = false;

// After a first attempt that found nobody: starts `program` and links to
// it. Drivers that connect on several threads at once start one service
// between them: a driver that finds a service started since its first
// attempt waits for that one as its starter does, and one that had to wait
// for the lock looks once more, quietly, before it starts another. So each
// makes no more visible attempts than a driver alone. A driver that had to
// wait for the lock, and whose first attempt (at `attemptedAt`) came while
// the service started last was still in its start-up second and before
// anybody reached it, waits for that one too: one held up between its
// attempt and the lock on a busy machine must not start a second beside it.
Outcome LinkToStartedService(ServiceLink& link, const char* program, std::uint64_t startsBefore,
                             std::uint64_t attemptedAt, std::uint64_t deadline) {
    static std::timed_mutex starting;
    std::unique_lock<std::timed_mutex> lock(starting, std::try_to_lock);
    const bool waited = !lock.owns_lock();
    if (waited && deadline == Network::NoDeadline)
        lock.lock();
    else if (waited && !lock.try_lock_for(std::chrono::milliseconds(Network::Connection::WaitLeft(deadline))))
        return Outcome::TimedOut;  // another driver is still waiting for the service it started
    const bool startingUp = waited && servicesStarted.load() != 0 && !lastStartReached &&
                            attemptedAt < lastStartAt + DriverServiceStartupMs;
    if (servicesStarted.load() == startsBefore && !startingUp) {
        if (waited) {
            link.connection = Attempt(deadline, Network::ReportRefusal::No);
            if (link.connection != nullptr) return Outcome::Answered;
        }
        Platform::StartedProcess started;
        if (!Platform::StartProcessFromCurrentDirectory(program, started, link.startFailure))
            return Outcome::NotConnected;
        link.thread = started.thread;
        link.process = started.process;
        lastStartAt = Platform::MonotonicMilliseconds();
        lastStartReached = false;
        servicesStarted.fetch_add(1);
    }
    link.connection = AwaitStartedService(lastStartAt, deadline);
    if (link.connection != nullptr) {
        lastStartReached = true;
        return Outcome::Answered;
    }
    return Platform::MonotonicMilliseconds() >= deadline ? Outcome::TimedOut : Outcome::NotConnected;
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
    const std::uint64_t deadline = Network::Connection::DeadlineAfter(timeoutMs);
    link.startFailure = 0;
    const std::uint64_t startsBefore = servicesStarted.load();
    const std::uint64_t attemptedAt = Platform::MonotonicMilliseconds();
    link.connection = Attempt(deadline);
    if (link.connection == nullptr) {
        // No time left to wait for a service: none is started.
        if (Platform::MonotonicMilliseconds() >= deadline) return Outcome::TimedOut;
        const Outcome outcome = LinkToStartedService(link, program, startsBefore, attemptedAt, deadline);
        if (outcome != Outcome::Answered) return outcome;
    }
    if (!RegisterSerializers(*link.connection)) {
        // A link without every serializer could not carry the requests that
        // hold texts or containers: it is dropped, and requests then return
        // at once.
        Network::Delete(link.connection);
        link.connection = nullptr;
        return Outcome::NoMemory;
    }
    link.connection->SetRecorder(recorder);
    return Handshake(*link.connection, netAddress, status, deadline, timeoutMs);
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
    connection.Memory().Release();
    const std::uint64_t deadline = Network::Connection::DeadlineAfter(timeoutMs);
    if (connection.SendMessage(MessageId::Terminate, request, deadline)) return Outcome::Answered;
    if (Platform::MonotonicMilliseconds() < deadline) return Outcome::LinkBroken;
    connection.Abandon();
    return Outcome::TimedOut;
}

}  // namespace ClientDriverAPI
