// The measurement, log and user-message requests.
#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <utility>

#include "ClientDriverAPI/LinkShare.h"
#include "ClientDriverAPI/StatusRequest.h"
#include "Protocol/MessageIds.h"

using ClientDriverAPI::Outcome;

namespace {

// Measurement answers can be megabytes of images: the session decodes them
// on the heap, and the record the answer holds afterwards (the one replaced,
// or the one refused) becomes the spares the next answer is received into.
template <class Answer, class Request>
void FetchMeasurements(ClientDriverAPI::Session& session, std::uint64_t type, Request& request,
                       OstrilanMeasurementsFull& result, std::uint32_t timeoutMs) {
    session.FetchMeasurements<Answer>(type, request, timeoutMs, [&](Outcome outcome, Answer& answer) {
        // A link that breaks leaves the answer as it was made: status 0 and
        // an empty record, which then replaces the result.
        const bool replaced = (outcome == Outcome::Answered && answer.status == 0) || outcome == Outcome::LinkBroken;
        if (replaced) std::swap(result, answer.measurements);
    });
}

}  // namespace

void OstrilanRemoteDriver::GetMeasure(const std::string& jobName, OstrilanMeasurementsFull& result) {
    if (Link() == nullptr) return;
    MsgGetMeasure request{jobName};
    FetchMeasurements<MsgAnswerGetMeasure>(share->session, MessageId::GetMeasure, request, result, requestTimeoutMs);
}

void OstrilanRemoteDriver::GetSample(const std::string& jobName, int sampleIndex, OstrilanMeasurementsFull& result) {
    if (Link() == nullptr) return;
    MsgGetSample request{jobName, sampleIndex};
    FetchMeasurements<MsgAnswerGetSample>(share->session, MessageId::GetSample, request, result, requestTimeoutMs);
}

int OstrilanRemoteDriver::GetLog(std::string& log) {
    if (Link() == nullptr) return NotConnected;
    MsgGetLog request;
    MsgAnswerGetLog answer;
    const Outcome outcome = share->session.Ask(MessageId::GetLog, request, answer, requestTimeoutMs);
    log = std::move(answer.log);  // replaced whatever the status
    return outcome == Outcome::Answered ? static_cast<int>(answer.status) : NotConnected;
}

int OstrilanRemoteDriver::ShowMessage(const std::u32string& text) {
    if (Link() == nullptr) return NotConnected;
    MsgUserMessage request{text};
    return ClientDriverAPI::StatusOf(share->session, MessageId::UserMessage, request, requestTimeoutMs);
}
