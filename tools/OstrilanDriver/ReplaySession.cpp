/*
 * Answers a client's requests from a recorded session instead of computing anything.
 * LoadReplayScript turns the recording into a list of exchanges and an index from request type and
 * payload bytes to positions in that list. Run then registers one raw handler per known request
 * type, and each arriving frame goes through Answer, which sends the next unused recorded frame or
 * passes to AnswerMiss. The script is shared and read-only while serving; the counts of used
 * exchanges belong to the session, which is why each link starts from the beginning.
 */
#include "ReplaySession.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "ByteBuffer/ByteBuffer.h"
#include "DriverService.h"
#include "Network/Connection.h"
#include "Network/HandlerDispatch.h"
#include "Network/MessageHeader.h"
#include "Protocol/Catalogue.h"
#include "Recording/AnswerQueues.h"
#include "Recording/RecordingReader.h"

namespace DriverSimulation {
namespace {

// Hands the raw payload of one request type to the session: the replay
// compares bytes, so nothing is decoded.
struct RawRequestHandler : Network::IFuncWrapper {
    RawRequestHandler(ReplaySession& replay, std::uint64_t requestType) : session(replay), type(requestType) {}
    void Invoke(const void* data, std::uint32_t length) override { session.Answer(type, data, length); }
    ReplaySession& session;
    std::uint64_t type;
};

// The header's size field counts the payload alone, so a 12-byte payload gives a frame of the
// header's size plus 12.
std::vector<std::uint8_t> FrameOf(std::uint64_t type, const void* payload, std::size_t size) {
    Network::MessageHeader header;
    header.size = static_cast<std::uint32_t>(size);
    header.type = type;
    std::vector<std::uint8_t> frame(sizeof header + size);
    std::memcpy(frame.data(), &header, sizeof header);
    // An empty payload may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0) std::memcpy(frame.data() + sizeof header, payload, size);
    return frame;
}

// The answer to request `type` with `status` and otherwise empty contents.
std::vector<std::uint8_t> StatusAnswer(std::uint64_t type, std::int32_t status) {
    std::vector<std::uint8_t> frame;
    // The request type is known only at run time while the answer types are compile-time, so every
    // exchange is visited and the matching one fills the frame. The frame stays empty when no
    // answered exchange has this request type.
    Protocol::ForEachExchange([&](auto exchange) {
        using Exchange = decltype(exchange);
        // Has to be a compile-time test: the code below names Exchange::Answer, and for an
        // exchange without an answer it is not instantiated at all.
        if constexpr (Exchange::answered) {
            if (Exchange::requestId != type) return;
            typename Exchange::Answer answer{};
            answer.status = static_cast<decltype(answer.status)>(status);
            if constexpr (Protocol::EncodingOf<typename Exchange::Answer>() == Protocol::Encoding::Raw) {
                frame = FrameOf(Exchange::answerId, &answer, sizeof answer);
            } else {
                ByteBuffer buffer(0, true);
                SerializeMessage(buffer, answer);
                frame = FrameOf(Exchange::answerId, buffer.Data(), buffer.Size());
            }
        }
    });
    return frame;
}

const char* RequestName(std::uint64_t type) {
    for (const auto* exchange : Protocol::ExchangeDescriptions)
        if (exchange->requestId == type) return exchange->name;
    return "unknown";
}

}  // namespace

// Reads the exchanges frame by frame, pairing each answer as it comes, so
// that the frames themselves are not held beside the script.
bool LoadReplayScript(const std::string& path, ReplayScript& script, std::string& error) {
    // Only the contents read from the file are reset; timing and miss are left as the caller set
    // them. After a failure the script may hold the exchanges read before the error.
    script.path = path;
    script.exchanges.clear();
    script.byRequest.clear();
    Recording::AnswerQueues waiting;  // numbered by the exchange
    std::vector<std::uint64_t> requestTimes;
    const Recording::RecordingEnd end = Recording::ReadRecording(path, [&](Recording::RecordedFrame&& frame) {
        if (frame.direction == Recording::Direction::Sent) {
            if (frame.type == MessageId::Terminate) return;
            const std::size_t index = script.exchanges.size();
            // The index is taken before the exchange is appended, so it is the position the
            // exchange gets below. Terminate has returned by then, which keeps requestTimes and
            // exchanges in step: entry n of both is the same request. The payload is copied by
            // length, so zero bytes in it count in the comparison.
            script.byRequest[{frame.type, std::string(frame.payload.begin(), frame.payload.end())}].push_back(index);
            waiting.Sent(frame.type, index);
            requestTimes.push_back(frame.timeUs);
            script.exchanges.push_back(ReplayExchange{frame.type, false, {}, 0});
            return;
        }
        const std::size_t request = waiting.Received(frame.type).request;
        if (request == Recording::NoFrame) return;  // an answer no request awaits is never sent
        ReplayExchange& exchange = script.exchanges[request];
        exchange.answered = true;
        exchange.answerFrame = frame.Bytes();
        const std::uint64_t asked = requestTimes[request];
        // The times are unsigned, so an answer stamped earlier than its request would wrap to a
        // huge delay; it gets 0 instead. Asked at 500 and answered at 1700 gives 1200.
        exchange.answerDelayUs = frame.timeUs > asked ? frame.timeUs - asked : 0;
    });
    // A recording cut short is not an error here: it loads, and cutReason tells the caller why it
    // ended early.
    if (!end.error.empty()) {
        error = path + ": " + end.error;
        return false;
    }
    script.cutReason = end.cut ? end.cutReason : std::string();
    return true;
}

bool ParseReplayMiss(const std::string& text, ReplayMiss& miss) {
    if (text == "close") {
        miss = ReplayMiss{};
        return true;
    }
    long long status = 0;
    char extra = 0;
    // The extra %c catches trailing text: "status=5" converts one item and passes, "status=5x"
    // converts two and is refused, and "status=" converts none. Reading into a long long lets
    // values outside 32 bits be refused rather than truncated. The miss is left untouched on
    // failure.
    if (std::sscanf(text.c_str(), "status=%lld%c", &status, &extra) != 1 || status < INT32_MIN || status > INT32_MAX)
        return false;
    miss.close = false;
    miss.status = static_cast<std::int32_t>(status);
    return true;
}

ReplaySession::ReplaySession(DriverService& service, Network::Connection& connection, int clientId,
                             std::shared_ptr<const ReplayScript> script)
    : service_(service), connection_(connection), clientId_(clientId), script_(std::move(script)) {}

std::string ReplaySession::Client() const { return "client " + std::to_string(clientId_); }

void ReplaySession::Run() {
    for (const auto* exchange : Protocol::ExchangeDescriptions) {
        auto* handler = Network::New<RawRequestHandler>(*this, exchange->requestId);
        if (handler == nullptr) return;  // reported (code 3); the link is closed unserved
        connection_.handlers.emplace(exchange->requestId, handler);
    }
    connection_.SetMaxHandledPayload(service_.Options().maxRequestBytes);
    const std::uint32_t idleMs = service_.Options().idleTimeoutMs;
    // An idle timeout of 0 in the options means no limit, so it is translated rather than passed
    // on as a zero wait.
    const Network::HandlerLoopStop stop =
        Network::RunHandlers(connection_, -1, idleMs == 0 ? Network::NoTimeLimit : idleMs);
    connection_.Shutdown();
    using End = Network::HandlerLoopEnd;
    // AnswerMiss has already reported why it closed the link, so no second message follows.
    if (closedByReplay_) return;
    if (stop.end == End::Closed || stop.end == End::DeadlinePassed)
        service_.Log().Add(Client() + " disconnected");
    else
        service_.Report(Client() + " sent what the replay cannot serve (a frame of type " + std::to_string(stop.type) +
                        ", " + std::to_string(stop.size) + " bytes, or none in time); closing its link");
}

void ReplaySession::Answer(std::uint64_t type, const void* payload, std::uint32_t size) {
    // Handled before the lookup because the script leaves terminate requests out; it would
    // otherwise be treated as a miss.
    if (type == MessageId::Terminate) {
        service_.Log().Add(Client() + ": terminate requested");
        service_.Diagnose("terminate requested by client " + std::to_string(clientId_));
        service_.RequestStop();
        return;
    }
    const auto* bytes = static_cast<const char*>(payload);
    const auto held = script_->byRequest.find({type, std::string(bytes, bytes + size)});
    if (held == script_->byRequest.end()) return AnswerMiss(type, size);
    // The address of the index entry identifies the request without storing its payload again. It
    // stays valid because the session holds the script and nothing changes the map. A request seen
    // for the first time starts at 0.
    std::size_t& used = used_[&held->second];
    if (used == held->second.size()) return AnswerMiss(type, size);
    // With a request recorded as exchanges 3 and 7, the first arrival takes 3, the second 7, and a
    // third is a miss. The use is counted before anything is sent, so an exchange without an
    // answer is used up too, and the next identical request moves on.
    const std::size_t i = held->second[used++];
    const ReplayExchange& exchange = script_->exchanges[i];
    if (!exchange.answered) {
        service_.Log().Add(Client() + ": the recording holds no answer to its " + RequestName(type) +
                           " request; none is sent");
        return;
    }
    const auto delay = std::chrono::microseconds(static_cast<std::int64_t>(exchange.answerDelayUs));
    // Rounded up to whole milliseconds so that the wait asked for is not shorter than the recorded
    // one: 1500 µs becomes 2 ms. When Pause returns false the answer is dropped.
    if (script_->timing && !service_.Pause(std::chrono::ceil<std::chrono::milliseconds>(delay))) return;
    service_.Log().Add(Client() + ": replayed the answer to its " + RequestName(type) + " request (exchange " +
                       std::to_string(i + 1) + ")");
    connection_.Send(exchange.answerFrame.data(), exchange.answerFrame.size(), Network::NoTimeLimit);
}

void ReplaySession::AnswerMiss(std::uint64_t type, std::uint32_t size) {
    const std::string what = "a " + std::string(RequestName(type)) + " request (" + std::to_string(size) +
                             " bytes) that the recording does not hold";
    // A handshake carries no data of the session: a recording started after
    // the application linked holds none, and the application must still link.
    // A net-connect request is answered under type 1, as a connect is.
    if (type == MessageId::Connect || type == MessageId::NetConnect) {
        service_.Log().Add(Client() + " sent " + what + "; answered status 0, as every handshake is");
        const std::vector<std::uint8_t> frame = StatusAnswer(type, 0);
        connection_.Send(frame.data(), frame.size(), Network::NoTimeLimit);
        return;
    }
    const ReplayMiss& miss = script_->miss;
    if (miss.close) {
        service_.Report(Client() + " sent " + what + "; closing its link (--replay-miss close)");
        // Run reads this flag once its loop has ended, to tell this close from one made by the
        // client.
        closedByReplay_ = true;
        connection_.Shutdown();
        return;
    }
    service_.Log().Add(Client() + " sent " + what + "; answered status " + std::to_string(miss.status));
    const std::vector<std::uint8_t> frame = StatusAnswer(type, miss.status);
    connection_.Send(frame.data(), frame.size(), Network::NoTimeLimit);
}

}  // namespace DriverSimulation
