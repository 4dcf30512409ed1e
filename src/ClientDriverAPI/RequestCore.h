// The client's link and requests as both front ends make them: the exported
// class and the C interface. Each request says how it ended, so that a front
// end can tell a refusal (an answer with a non-zero status) from a link that
// broke or an answer that could not be read. A ByteBufferException from a
// short serialized answer passes through; the class hands it on to its
// caller, the C interface turns it into a result.
#pragma once

#include <cstdint>

#include "Messages/RawMessages.h"
#include "Messages/SerializedMessages.h"
#include "Network/Connection.h"
#include "Platform/Platform.h"

namespace ClientDriverAPI {

/// How a request ended.
enum class Outcome {
    Answered,         ///< the answer arrived; its status says what the service made of the request
    NotConnected,     ///< there is no link
    LinkBroken,       ///< the link failed or closed before the answer arrived
    TimedOut,         ///< the answer did not arrive in time
    MalformedAnswer,  ///< an answer arrived that could not be read
    NoMemory,         ///< no memory for the request or its answer; nothing was sent
};

/// A link to the service: the connection and the handles of a service
/// process that was started for it.
struct ServiceLink {
    Network::Connection* connection = nullptr;
    Platform::ProcessHandle process = 0;
    Platform::ProcessHandle thread = 0;
    /// Why the service program could not be started (the system's error
    /// code), after an OpenLink that tried; 0 otherwise.
    std::uint32_t startFailure = 0;
};

/// Connects to 127.0.0.1:8889; when nobody answers, starts `program` and
/// looks for its listener every few milliseconds for a second, then tries
/// once more. Drivers connecting on several threads at once start one
/// service between them: those that find it started meanwhile wait for it
/// as its starter does. Then registers the serializers and performs the
/// connect handshake (the net-connect one when `netAddress`, four bytes, is
/// given). All of it ends within `timeoutMs`: TimedOut when the limit passed
/// before the service was found or answered. The link must be closed.
/// Answered with the service's status; NotConnected when nobody answered
/// (with `link.startFailure` set when the program could not be started).
/// NotConnected, TimedOut before the service was found, and NoMemory for the
/// serializers leave no connection; a handshake that failed (LinkBroken,
/// MalformedAnswer, NoMemory for its answer, or TimedOut, which abandons the
/// connection) leaves the connection in `link`, for the caller's policy
/// (Session::Open applies it). The handles of a process it started stay in
/// `link` for CloseLink either way.
/// A `recorder` is attached to the new connection before its handshake.
Outcome OpenLink(ServiceLink& link, const char* program, const std::uint8_t* netAddress, std::int32_t& status,
                 std::uint32_t timeoutMs = Network::NoTimeLimit, Recording::FrameRecorder* recorder = nullptr);

/// Registers on `connection` a serializer for every request the client sends
/// serialized and a deserializer for every answer it receives serialized.
/// False when one of them could not be registered.
bool RegisterSerializers(Network::Connection& connection);

/// Frees the connection and closes the process handles; sends nothing.
void CloseLink(ServiceLink& link);

/// Sends the terminate request, which has no answer.
Outcome SendTerminate(Network::Connection& connection, std::uint32_t timeoutMs = Network::NoTimeLimit);

/// Sends `request` under `type` and decodes the answer of `answerType` into
/// `answer`, all within `timeoutMs`. A request that timed out is reported
/// once, naming it and the limit, and abandons the connection: the answers
/// carry no request id, so a late answer would be taken for the next
/// request's.
template <class Request, class Answer>
Outcome Exchange(Network::Connection& connection, std::uint64_t type, Request& request, std::uint64_t answerType,
                 Answer& answer, std::uint32_t timeoutMs);

/// As Exchange, until `deadline` (monotonic milliseconds), which is what is
/// left of a limit of `timeoutMs` that began earlier; the report names the limit.
template <class Request, class Answer>
Outcome ExchangeBefore(Network::Connection& connection, std::uint64_t type, Request& request, std::uint64_t answerType,
                       Answer& answer, std::uint64_t deadline, std::uint32_t timeoutMs);

/// Sends `request` under `type` and awaits the generic answer of the same id.
template <class Request>
Outcome RequestStatus(Network::Connection& connection, std::uint64_t type, Request& request, std::int32_t& status,
                      std::uint32_t timeoutMs = Network::NoTimeLimit) {
    MsgAnswer answer;
    const Outcome outcome = Exchange(connection, type, request, type, answer, timeoutMs);
    if (outcome == Outcome::Answered) status = answer.status;
    return outcome;
}

/// Sends `request` under `type` and decodes its answer into `answer`, which
/// holds the answer's status when Answered.
template <class Request, class Answer>
Outcome RequestAnswer(Network::Connection& connection, std::uint64_t type, Request& request, Answer& answer,
                      std::uint32_t timeoutMs = Network::NoTimeLimit) {
    return Exchange(connection, type, request, type, answer, timeoutMs);
}

namespace detail {

/// The outcome of a typed receive.
Outcome OutcomeOf(Network::ReceiveResult result);

/// Reports that request `type` got no answer within `timeoutMs`.
void ReportTimeout(std::uint64_t type, std::uint32_t timeoutMs);

}  // namespace detail

template <class Request, class Answer>
Outcome Exchange(Network::Connection& connection, std::uint64_t type, Request& request, std::uint64_t answerType,
                 Answer& answer, std::uint32_t timeoutMs) {
    return ExchangeBefore(connection, type, request, answerType, answer, Network::Connection::DeadlineAfter(timeoutMs),
                          timeoutMs);
}

template <class Request, class Answer>
Outcome ExchangeBefore(Network::Connection& connection, std::uint64_t type, Request& request, std::uint64_t answerType,
                       Answer& answer, std::uint64_t deadline, std::uint32_t timeoutMs) {
    Outcome outcome = Outcome::Answered;
    if (!connection.SendMessage(type, request, deadline)) {
        // A send fails at its deadline only when the service stopped reading.
        outcome = Platform::MonotonicMilliseconds() >= deadline ? Outcome::TimedOut : Outcome::LinkBroken;
    } else {
        outcome = detail::OutcomeOf(connection.AwaitMessageBefore(answerType, answer, deadline));
    }
    if (outcome == Outcome::TimedOut) {
        detail::ReportTimeout(type, timeoutMs);
        connection.Abandon();
    }
    return outcome;
}

}  // namespace ClientDriverAPI
