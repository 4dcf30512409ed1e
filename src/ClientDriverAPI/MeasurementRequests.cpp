// The measurement, log and user-message requests.
#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <utility>

#include "ClientDriverAPI/RequestCore.h"
#include "ClientDriverAPI/StatusRequest.h"
#include "Network/Memory.h"
#include "Protocol/MessageIds.h"

namespace {

// Owns a heap answer for one call and frees it on every way out, an
// exception from a short payload included.
template <class Answer>
class HeapAnswer {
public:
    HeapAnswer() : answer_(Network::New<Answer>()) {}
    ~HeapAnswer() { Network::Delete(answer_); }
    HeapAnswer(const HeapAnswer&) = delete;
    HeapAnswer& operator=(const HeapAnswer&) = delete;
    Answer* operator->() const { return answer_; }
    Answer& operator*() const { return *answer_; }
    explicit operator bool() const { return answer_ != nullptr; }

private:
    Answer* answer_;
};

// Hands the byte blocks of a record that is done with to `spares`; the
// spares that were there before are freed first, so that the link keeps at
// most one record's worth.
void KeepBlocks(OstrilanMeasurementsFull& record, SpareByteBlocks& spares) {
    spares.Clear();
    for (auto& entry : record.imagesByAngle) {
        spares.Keep(std::move(entry.second.bytes1));
        spares.Keep(std::move(entry.second.bytes2));
    }
}

// Measurement answers can be megabytes of images: the answer lives on the
// heap, and is obtained before the request goes out, so that no request is
// left unanswered on the link when no memory is to be had.
template <class Answer, class Request>
void FetchMeasurements(Network::Connection& connection, std::uint64_t type, Request& request,
                       OstrilanMeasurementsFull& result, std::uint32_t timeoutMs) {
    HeapAnswer<Answer> answer;
    if (!answer) return;
    const ClientDriverAPI::Outcome outcome =
        ClientDriverAPI::RequestAnswer(connection, type, request, *answer, timeoutMs);
    // A link that breaks leaves the answer as it was made: status 0 and an
    // empty record, which then replaces the result.
    const bool replaced = (outcome == ClientDriverAPI::Outcome::Answered && answer->status == 0) ||
                          outcome == ClientDriverAPI::Outcome::LinkBroken;
    if (replaced) std::swap(result, answer->measurements);
    // The answer now holds the record that was replaced, or the one that was
    // refused: its byte blocks become the spares that the next answer on the
    // link is received into, in place of the spares this one did not take.
    KeepBlocks(answer->measurements, connection.Memory().SpareBlocks());
}

}  // namespace

void OstrilanRemoteDriver::GetMeasure(const std::string& jobName, OstrilanMeasurementsFull& result) {
    Network::Connection* link = Link();
    if (link == nullptr) return;
    MsgGetMeasure request{jobName};
    FetchMeasurements<MsgAnswerGetMeasure>(*link, MessageId::GetMeasure, request, result, requestTimeoutMs);
}

void OstrilanRemoteDriver::GetSample(const std::string& jobName, int sampleIndex, OstrilanMeasurementsFull& result) {
    Network::Connection* link = Link();
    if (link == nullptr) return;
    MsgGetSample request{jobName, sampleIndex};
    FetchMeasurements<MsgAnswerGetSample>(*link, MessageId::GetSample, request, result, requestTimeoutMs);
}

int OstrilanRemoteDriver::GetLog(std::string& log) {
    Network::Connection* link = Link();
    if (link == nullptr) return NotConnected;
    MsgGetLog request;
    MsgAnswerGetLog answer;
    const ClientDriverAPI::Outcome outcome =
        ClientDriverAPI::RequestAnswer(*link, MessageId::GetLog, request, answer, requestTimeoutMs);
    log = std::move(answer.log);  // replaced whatever the status
    return outcome == ClientDriverAPI::Outcome::Answered ? static_cast<int>(answer.status) : NotConnected;
}

int OstrilanRemoteDriver::ShowMessage(const std::u32string& text) {
    Network::Connection* link = Link();
    if (link == nullptr) return NotConnected;
    MsgUserMessage request{text};
    return ClientDriverAPI::StatusOf(*link, MessageId::UserMessage, request, requestTimeoutMs);
}
