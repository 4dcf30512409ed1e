// One client session: the link to the service and everything kept with it
// (the spare job list, the heap answers of measurements, the recorder on the
// link), under both front ends. The class and the C interface only turn its
// outcomes into their own results; where they must differ, a LinkPolicy says so.
//
// What each front end does after each outcome of the connect handshake:
//
//   outcome of Open                 class (KeepFailedLinks)         C interface (DropFailedLinks)
//   Answered, status 0              linked: true                    linked: OSTRILAN_OK, status 0
//   Answered, status not 0          linked: false; later requests   linked: OSTRILAN_OK with the
//                                   go over the connection          status; requests go over it
//   LinkBroken, MalformedAnswer,    the connection stays: false;    the connection is closed:
//   NoMemory of the answer          later requests go over it       the result; NOT_CONNECTED after
//   TimedOut in the handshake       the connection stays, abandoned the connection is closed:
//                                   (a late answer would be taken   OSTRILAN_TIMED_OUT; then
//                                   for the next): NotConnected     OSTRILAN_NOT_CONNECTED
//   TimedOut, NotConnected before   no connection: false;           no connection: the result;
//   a connection, NoMemory for the  NotConnected                    OSTRILAN_NOT_CONNECTED
//   serializers
//
// After a request, DropFailedLinks also abandons a link found broken, so that
// the driver counts as not connected; KeepFailedLinks leaves it, and the next
// request finds it broken in turn.
#pragma once

#include <OstrilanDriverAPI/Records.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "ClientDriverAPI/RequestCore.h"
#include "Hooks/Memory.h"
#include "Network/LinkMemory.h"
#include "Protocol/MessageIds.h"

namespace ClientDriverAPI {

/// What becomes of a link whose handshake or request failed (see the table above).
enum class LinkPolicy {
    KeepFailedLinks,  ///< the class: the connection stays, later requests go over it
    DropFailedLinks,  ///< the C interface: a failed handshake closes it, a broken link is abandoned
};

class Session final : Network::KeptCache {
public:
    explicit Session(LinkPolicy policy) : policy_(policy) {}
    /// Closes the link; sends nothing.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Closes any earlier link, then links as OpenLink does, with `recorder`
    /// (not owned; null: none) on the new connection before its handshake,
    /// and applies the policy to a handshake that failed.
    Outcome Open(const char* program, const std::uint8_t* netAddress, std::int32_t& status, std::uint32_t timeoutMs,
                 Recording::FrameRecorder* recorder);

    /// Frees the connection and closes the process handles; sends nothing.
    void Close();

    /// The connection that carries requests: null when there is none or it
    /// was abandoned (after a time-out, or found broken under DropFailedLinks).
    Network::Connection* Link() const;
    /// The connection held, abandoned or not; null when there is none.
    Network::Connection* Held() const { return link_.connection; }
    /// The link, with the handles of a service process it started.
    const ServiceLink& Service() const { return link_; }
    /// Whether the last Open made a connection, whatever became of it.
    bool Reached() const { return reached_; }

    /// Sends `request` and awaits the generic answer of the same id.
    template <class Request>
    Outcome Status(std::uint64_t type, Request& request, std::int32_t& status, std::uint32_t timeoutMs);

    /// Sends `request` and decodes its answer into `answer`.
    template <class Request, class Answer>
    Outcome Ask(std::uint64_t type, Request& request, Answer& answer, std::uint32_t timeoutMs);

    /// The job list, decoded into the elements of the last one: `take(outcome,
    /// answer)` may swap the list out of `answer`; what stays in it is the
    /// next call's decode target.
    template <class Take>
    Outcome GetJobs(std::uint32_t timeoutMs, Take&& take);

    /// A measurement answer, on the heap, obtained before the request goes
    /// out (NoMemory, nothing sent, when it cannot be had), handed to
    /// `take(outcome, answer)`; the record it holds afterwards gives its byte
    /// blocks to the link's spares, which the next answer is received into.
    template <class Answer, class Request, class Take>
    Outcome FetchMeasurements(std::uint64_t type, Request& request, std::uint32_t timeoutMs, Take&& take);

    /// Tells the service to end; the link's memory is given back first.
    Outcome Terminate(std::uint32_t timeoutMs);

private:
    /// The spare job list, kept with the link's memory and released with it.
    void Release() override { std::vector<JobAdvancedInfo>().swap(spareJobs_); }
    std::size_t Bytes() const override { return spareJobs_.capacity() * sizeof(JobAdvancedInfo); }

    /// Applies the policy to the outcome of a request on the link.
    Outcome After(Outcome outcome);

    LinkPolicy policy_;
    ServiceLink link_;
    bool reached_ = false;
    std::vector<JobAdvancedInfo> spareJobs_;
};

/// The one owner of a front end's recorder: `owned` holds at most one.
/// Opens a new recording at `path`, stopping the one before, and puts it on
/// `link` (null: none yet); false, with no recording, when the file cannot be made.
bool StartRecording(Recording::FrameRecorder*& owned, const char* path, Network::Connection* link);
/// Takes `owned` off `link` (when it is on it), frees it and clears `owned`.
void StopRecording(Recording::FrameRecorder*& owned, Network::Connection* link);
/// Takes `owned` off `link` when it is on it; the recording goes on for the next link.
void DetachRecorder(Recording::FrameRecorder* owned, Network::Connection* link);

/// Hands the byte blocks of a record that is done with to `spares`; the
/// spares there before are freed first, so a link keeps one record's worth.
void KeepBlocks(OstrilanMeasurementsFull& record, SpareByteBlocks& spares);

/// Owns a heap answer for one call and frees it on every way out, an
/// exception from a short payload included.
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

template <class Request>
Outcome Session::Status(std::uint64_t type, Request& request, std::int32_t& status, std::uint32_t timeoutMs) {
    Network::Connection* connection = Link();
    if (connection == nullptr) return Outcome::NotConnected;
    return After(RequestStatus(*connection, type, request, status, timeoutMs));
}

template <class Request, class Answer>
Outcome Session::Ask(std::uint64_t type, Request& request, Answer& answer, std::uint32_t timeoutMs) {
    Network::Connection* connection = Link();
    if (connection == nullptr) return Outcome::NotConnected;
    return After(RequestAnswer(*connection, type, request, answer, timeoutMs));
}

template <class Take>
Outcome Session::GetJobs(std::uint32_t timeoutMs, Take&& take) {
    Network::Connection* connection = Link();
    if (connection == nullptr) return Outcome::NotConnected;
    MsgGetJobs request;
    MsgAnswerJobInfo answer;
    answer.jobs.swap(spareJobs_);
    const Outcome outcome = After(RequestAnswer(*connection, MessageId::GetJobs, request, answer, timeoutMs));
    take(outcome, answer);
    spareJobs_.swap(answer.jobs);
    return outcome;
}

template <class Answer, class Request, class Take>
Outcome Session::FetchMeasurements(std::uint64_t type, Request& request, std::uint32_t timeoutMs, Take&& take) {
    Network::Connection* connection = Link();
    if (connection == nullptr) return Outcome::NotConnected;
    HeapAnswer<Answer> answer;
    if (!answer) return Outcome::NoMemory;
    const Outcome outcome = After(RequestAnswer(*connection, type, request, *answer, timeoutMs));
    take(outcome, *answer);
    KeepBlocks(answer->measurements, connection->Memory().SpareBlocks());
    return outcome;
}

}  // namespace ClientDriverAPI
