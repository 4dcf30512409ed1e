/*
 * Serves one client's link from its first request to its end. Run registers the catalogue's
 * serializers and handlers, then Serve loops over incoming frames, and each request reaches its
 * Handle overload through Forward. The handlers work on the service's shared job store,
 * measurements and log, and reply through Answer, which applies a configured fault, or through
 * SendWhole, which sends an already encoded frame. A measurement with a delay runs on a thread of
 * its own, so two threads may answer on one link: sendMutex_ keeps their frames apart, and
 * measuringBusy_ allows one measurement at a time.
 */
#include "ClientSession.h"

#include <OstrilanDriverAPI/ByteBufferException.h>

#include <cstring>
#include <type_traits>

#include "ByteBuffer/ByteBuffer.h"
#include "DriverService.h"
#include "Messages/RawMessages.h"
#include "Messages/SerializedMessages.h"
#include "Network/Connection.h"
#include "Network/HandlerDispatch.h"
#include "Protocol/Catalogue.h"
#include "Protocol/MessageIds.h"
#include "TextConversion.h"

namespace DriverSimulation {
namespace {

// The handlers receive the session as their context and forward to it.
template <class Msg, void (ClientSession::*Method)(Msg&)>
void Forward(Network::Connection*, Msg& message, void* context) {
    (static_cast<ClientSession*>(context)->*Method)(message);
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// A status without a description is given as its number alone.
std::string StatusText(int status) {
    const char* description = DescribeStatus(status);
    return "status " + std::to_string(status) + (description != nullptr ? std::string(" (") + description + ")" : "");
}

// A raw request read through a buffer: one shorter than its structure throws
// ByteBufferException, as a short serialized one does, instead of being
// dropped unanswered.
template <class Msg>
void ReadRaw(ByteBuffer& buffer, Msg& message) {
    buffer.Transfer(&message, sizeof message);
}

// Pseudo-random bytes that depend only on `seed`.
std::uint64_t NextRandom(std::uint64_t& state) {
    // Each call advances the caller's state and returns a mixed copy of it, so the same state must
    // be passed on from call to call. The unsigned arithmetic is meant to wrap.
    std::uint64_t value = (state += 0x9E3779B97F4A7C15ull);
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// The log line of a handler loop's ending; empty for the client closing.
std::string Ending(const Network::HandlerLoopStop& stop, const ServiceOptions& options) {
    using End = Network::HandlerLoopEnd;
    const std::string frame = "a frame of type " + std::to_string(stop.type);
    // An empty text is what makes Run log a plain disconnect; the other endings are reported with
    // their reason.
    switch (stop.end) {
        case End::Closed:
        case End::DeadlinePassed: return std::string();
        case End::Failed: return "closed: receiving from its link failed";
        case End::CutShort: return "closed its link inside a frame";
        case End::Idle:
            return "was silent for " + std::to_string(options.idleTimeoutMs) +
                   " ms (--idle-timeout-ms); closing its link";
        case End::Stalled:
            return "stalled inside a frame for " + std::to_string(options.idleTimeoutMs) +
                   " ms (--idle-timeout-ms); closing its link";
        case End::UnknownType: return "sent " + frame + ", which the service does not know; closing its link";
        case End::EmptyFrame: return "sent " + frame + " without payload; closing its link";
        case End::Oversize:
            return "announced " + frame + " of " + std::to_string(stop.size) + " bytes, above the " +
                   std::to_string(options.maxRequestBytes) + " a request may have; closing its link";
        case End::NoMemory:
            return "sent " + frame + " of " + std::to_string(stop.size) +
                   " bytes, for which no memory was to be had; closing its link";
    }
    return std::string();
}

}  // namespace

ClientSession::ClientSession(DriverService& service, Network::Connection& connection, int clientId)
    : service_(service), connection_(connection), clientId_(clientId) {}

// The measuring thread works on this session, so it has to be joined before the members go.
// Abandoning comes first: otherwise the join could last as long as the rest of the measurement's
// delay.
ClientSession::~ClientSession() {
    if (measuringBusy_.load()) service_.Measurements().Abandon(ticket_);
    if (measuring_.joinable()) measuring_.join();
}

// Registration has to precede Serve, whose loop finds deserializers and handlers by message type.
void ClientSession::Run() {
    RegisterSerializers();
    RegisterHandlers();
    connection_.SetMaxHandledPayload(service_.Options().maxRequestBytes);
    std::string ending;
    try {
        ending = Serve();
    } catch (const ByteBufferException& error) {
        // A request shorter than its fields: the stream can no longer be
        // trusted, so the link is given up.
        ending = "sent a malformed request (" + std::to_string(error.endPosition) + " bytes wanted, " +
                 std::to_string(error.bufferSize) + " held); closing its link";
    }
    // Nobody is left to receive this measurement's answer. An abandoned one is still closed in the
    // job store by FinishMeasurement, but sends nothing.
    if (measuringBusy_.load()) service_.Measurements().Abandon(ticket_);
    // Shut now, so that the client sees the close at once rather than when
    // the service gets round to freeing the link.
    connection_.Shutdown();
    const std::string client = "client " + std::to_string(clientId_);
    if (ending.empty())
        Log(client + " disconnected");
    else
        service_.Report(client + " " + ending);
}

std::string ClientSession::Serve() {
    const std::uint32_t idleMs = service_.Options().idleTimeoutMs;
    // An option of 0 switches the limit off; other values are taken as milliseconds.
    const std::uint32_t idleLimit = idleMs == 0 ? Network::NoTimeLimit : idleMs;
    Network::HandlerLoopStop stop;
    // A link that waits for its measurement is silent, but not idle.
    do {
        // With an idle limit of 1000 ms and a measurement of 5000 ms, the loop ends as Idle about
        // once a second and is entered again until the measurement is over. Other endings leave at
        // once, measurement or not.
        stop = Network::RunHandlers(connection_, -1, idleLimit);
    } while (stop.end == Network::HandlerLoopEnd::Idle && measuringBusy_.load());
    return Ending(stop, service_.Options());
}

// The mirror of the client's registrations, made from the same catalogue:
// what the client sends serialized is read here through a deserializer, what
// it reads serialized is sent through a serializer.
void ClientSession::RegisterSerializers() {
    // The lambda runs once for each exchange; its argument serves only to carry the types and ids.
    Protocol::ForEachExchange([this](auto exchange) {
        using Exchange = decltype(exchange);
        using Request = typename Exchange::Request;
        using Answer = typename Exchange::Answer;
        if constexpr (Protocol::EncodingOf<Request>() == Protocol::Encoding::Serialized)
            connection_.RegisterDeserializer<Request>(Exchange::requestId, &SerializeMessage);
        else
            connection_.RegisterDeserializer<Request>(Exchange::requestId, &ReadRaw<Request>);
        // A raw answer gets no serializer on purpose: FrameOf takes a missing one as the sign to
        // copy the structure's bytes.
        if constexpr (Protocol::EncodingOf<Answer>() == Protocol::Encoding::Serialized)
            connection_.RegisterSerializer<Answer>(Exchange::answerId, &SerializeMessage);
    });
}

// Every request of the catalogue has its Handle overload: a request added to
// the catalogue without one does not compile.
void ClientSession::RegisterHandlers() {
    Protocol::ForEachExchange([this](auto exchange) {
        using Exchange = decltype(exchange);
        using Request = typename Exchange::Request;
        // Handle is overloaded, so the cast picks the overload for this request type. The session
        // passes itself as the context that Forward casts back, and must therefore outlive the
        // handler loop.
        connection_.RegisterHandler<Request>(
            Exchange::requestId,
            &Forward<Request, static_cast<void (ClientSession::*)(Request&)>(&ClientSession::Handle)>, this);
    });
}

// A fault set in the job's own data wins over the service-wide one for the same request. If the
// job names a fault only for get-measure, its do-job still gets the service's do-job fault.
// Requests that concern no known job pass null and get the service's.
ClientSession::AnswerFault ClientSession::FaultFor(const char* request, const JobSettings* job) const {
    if (job != nullptr) {
        const Fault own = FindFault(job->faults, request);
        if (own.mode != FaultMode::None) return {request, own};
    }
    return {request, FindFault(service_.Options().faults, request)};
}

// Looks the job up by name first; for an unknown name only the service's faults count. The
// settings point into the local copy, which is enough because they are read before this returns.
ClientSession::AnswerFault ClientSession::FaultForJob(const char* request, const std::string& name) const {
    Job job;
    return FaultFor(request, service_.Jobs().Lookup(name, job) ? &job.settings : nullptr);
}

// Applies the chosen fault on the way out. The mutex is not held during a Delay, so the link's
// other thread can answer meanwhile; a delay on the session's own thread does hold up its next
// requests. If Pause returns false, the answer is dropped.
template <class Msg>
void ClientSession::Answer(std::uint64_t type, Msg& answer, const AnswerFault& chosen) {
    const Fault& fault = chosen.fault;
    if (fault.mode != FaultMode::None)
        Log("client " + std::to_string(clientId_) + ": fault " + Describe(chosen.request, fault) + " in the answer");
    switch (fault.mode) {
        case FaultMode::None: break;
        case FaultMode::Silent: return;
        // Only the status is replaced; lists or measurements already filled in go out with it.
        case FaultMode::Status: answer.status = fault.status; break;
        case FaultMode::Delay:
            if (!service_.Pause(std::chrono::milliseconds(fault.delayMs))) return;
            break;
        case FaultMode::Close:
        case FaultMode::Cut:
        case FaultMode::Garbage:
        case FaultMode::WrongId: SendFaulty(fault.mode, FrameOf(type, answer)); return;
    }
    // Locked only after the switch, because SendFaulty locks the same mutex and a std::mutex must
    // not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(sendMutex_);
    connection_.SendMessage(type, answer);
}

// Encodes an answer into header and payload without sending it, so that SendFaulty can damage the
// bytes. The registered serializer is used if there is one; otherwise a trivially copyable answer
// is copied as it is.
template <class Msg>
std::vector<unsigned char> ClientSession::FrameOf(std::uint64_t type, Msg& answer) {
    ByteBuffer payload(0, true);
    const auto serializer = connection_.serializers.find(type);
    if (serializer != connection_.serializers.end()) {
        serializer->second->Serialize(&answer, payload);
    } else if constexpr (std::is_trivially_copyable_v<Msg>) {
        payload.Transfer(&answer, sizeof answer);
    }
    Network::MessageHeader header;
    // The size counts the payload alone, without the header.
    header.size = static_cast<std::uint32_t>(payload.Size());
    header.type = type;
    std::vector<unsigned char> frame(sizeof header + payload.Size());
    std::memcpy(frame.data(), &header, sizeof header);
    if (payload.Size() > 0) std::memcpy(frame.data() + sizeof header, payload.Data(), payload.Size());
    return frame;
}

// Expects a frame that starts with a complete header, as FrameOf builds it. Garbage and WrongId
// return with the link still open, while Close and Cut go on to the shutdown at the end.
void ClientSession::SendFaulty(FaultMode mode, std::vector<unsigned char> frame) {
    Network::MessageHeader header;
    std::memcpy(&header, frame.data(), sizeof header);
    std::lock_guard<std::mutex> lock(sendMutex_);
    switch (mode) {
        case FaultMode::Cut:
            // The header still announces the full size. For a payload of 9 bytes, 4 are sent, and
            // the client is waiting for the other 5 when the link closes.
            connection_.Send(frame.data(), sizeof header + header.size / 2, Network::NoTimeLimit);
            break;
        case FaultMode::Garbage: {
            // The same answer always gets the same bytes, so that a rehearsal repeats.
            std::uint64_t state = header.type * 0x100000001B3ull ^ header.size;
            // Starts behind the header, so type and size stay right: the client receives a whole
            // frame and stumbles only over its content.
            for (std::size_t at = sizeof header; at < frame.size(); ++at)
                frame[at] = static_cast<unsigned char>(NextRandom(state));
            connection_.Send(frame.data(), frame.size(), Network::NoTimeLimit);
            return;
        }
        case FaultMode::WrongId:
            // Only the type changes; the payload stays as it was encoded.
            header.type += WrongIdOffset;
            std::memcpy(frame.data(), &header, sizeof header);
            connection_.Send(frame.data(), frame.size(), Network::NoTimeLimit);
            return;
        // Close arrives here: nothing of the answer is sent.
        default: break;
    }
    // close and cut: the session's loop then finds the link closed and ends.
    connection_.Shutdown();
}

void ClientSession::AnswerStatus(std::uint64_t type, int status, const AnswerFault& fault) {
    MsgAnswer answer;
    answer.status = status;
    Answer(type, answer, fault);
}

void ClientSession::Log(const std::string& line) { service_.Log().Add(line); }

void ClientSession::LogRefusal(const std::string& what, int status) {
    Log("client " + std::to_string(clientId_) + ": refused " + what + ": " + StatusText(status));
}

void ClientSession::Handle(MsgConnect& request) {
    Log("client " + std::to_string(clientId_) + " linked (connect, parameter " +
        std::to_string(request.connectParameter) + ")");
    AnswerStatus(MessageId::ConnectAnswer, StatusOk, FaultFor("connect", nullptr));
}

void ClientSession::Handle(MsgNetConnect& request) {
    const auto* address = request.netAddress;
    Log("client " + std::to_string(clientId_) + " linked (net-connect for " + std::to_string(address[0]) + "." +
        std::to_string(address[1]) + "." + std::to_string(address[2]) + "." + std::to_string(address[3]) +
        ", parameter " + std::to_string(request.connectParameter) + ")");
    // Both ways of connecting are answered with the same message type, but faults are looked up
    // under each request's own name.
    AnswerStatus(MessageId::ConnectAnswer, StatusOk, FaultFor("net-connect", nullptr));
}

// No answer is sent to this request; it only asks the service to stop.
void ClientSession::Handle(MsgTerminate&) {
    Log("client " + std::to_string(clientId_) + ": terminate requested");
    service_.Diagnose("terminate requested by client " + std::to_string(clientId_));
    service_.RequestStop();
}

void ClientSession::Handle(MsgAddJob& request) {
    JobSettings settings;
    const std::string what = "to add job " + Quoted(request.jobName);
    // Parsed before the store is touched, so a job with unreadable data is never added. Its own
    // faults are unknown then, which leaves the service's.
    if (!ParseJobSettings(request.jobData, service_.Options().jobDefaults, settings)) {
        LogRefusal(what, StatusInvalidJobData);
        AnswerStatus(MessageId::AddJob, StatusInvalidJobData, FaultFor("add-job", nullptr));
        return;
    }
    const ServiceStatus status = service_.Jobs().Add(request.jobName, request.jobData, request.jobParameter, settings);
    if (status == StatusOk) {
        Log("client " + std::to_string(clientId_) + ": added job " + Quoted(request.jobName) + " (parameter " +
            std::to_string(request.jobParameter) + ", " + std::to_string(request.jobData.size()) + " bytes of data, " +
            std::to_string(settings.samples) + " samples, measuring " + std::to_string(settings.measureDelayMs) +
            " ms)");
    } else {
        LogRefusal(what, status);
    }
    // The faults come from the request's own data, even when the store has refused the job.
    AnswerStatus(MessageId::AddJob, status, FaultFor("add-job", &settings));
}

void ClientSession::Handle(MsgDeleteJob& request) {
    // Looked up before the deletion: afterwards the job's own faults would be gone and only the
    // service's found.
    const AnswerFault fault = FaultForJob("delete-job", request.jobName);
    const ServiceStatus status = service_.Jobs().Delete(request.jobName);
    if (status == StatusOk) {
        Log("client " + std::to_string(clientId_) + ": deleted job " + Quoted(request.jobName));
    } else {
        LogRefusal("to delete job " + Quoted(request.jobName), status);
    }
    AnswerStatus(MessageId::DeleteJob, status, fault);
}

void ClientSession::Handle(MsgGetJobs&) {
    MsgAnswerJobInfo answer;
    answer.status = StatusOk;
    answer.jobs = service_.Jobs().List();
    const std::size_t count = answer.jobs.size();
    Log("client " + std::to_string(clientId_) + ": sent the job list (" + std::to_string(count) +
        (count == 1 ? " job)" : " jobs)"));
    Answer(MessageId::GetJobs, answer, FaultFor("get-jobs", nullptr));
}

// Claims the job in the store, then either finishes at once on this thread or hands the delay to a
// measuring thread. With the thread, the loop stays free to read further requests, such as a
// Cancel from this same client. The answer comes from FinishMeasurement in both cases, except when
// the request is refused or no thread starts.
void ClientSession::Handle(MsgDoJob& request) {
    const std::string what = "to measure job " + Quoted(request.jobName);
    if (measuringBusy_.load()) {  // this link already waits for one measurement
        LogRefusal(what, StatusBusy);
        AnswerStatus(MessageId::DoJob, StatusBusy, FaultForJob("do-job", request.jobName));
        return;
    }
    Job job;
    // Once this succeeds, the job counts as being measured until EndMeasuring is called, so each
    // path below has to reach that call.
    const ServiceStatus status = service_.Jobs().BeginMeasuring(request.jobName, job);
    if (status != StatusOk) {
        LogRefusal(what, status);
        AnswerStatus(MessageId::DoJob, status, FaultForJob("do-job", request.jobName));
        return;
    }
    const std::string started = "client " + std::to_string(clientId_) + ": measuring job " + Quoted(job.name) + " (" +
                                std::to_string(job.settings.samples) + " samples, " +
                                std::to_string(job.settings.measureDelayMs) + " ms)";
    // This path takes no ticket and never sets measuringBusy_, so a Cancel cannot find it.
    if (job.settings.measureDelayMs == 0) {
        Log(started);
        FinishMeasurement(job, MeasurementControl::Outcome::Completed);
        return;
    }
    // Assigning to a std::thread that is still joinable would end the process, so even a finished
    // thread is joined first.
    if (measuring_.joinable()) measuring_.join();  // the previous one has answered already
    // Registered before it is logged: once the log shows it, a Cancel finds it.
    ticket_ = service_.Measurements().Begin();
    // Set before the thread starts. With a short delay the thread could otherwise clear the flag
    // first, and setting it afterwards would leave the link busy for good.
    measuringBusy_.store(true);
    Log(started);
    try {
        // Job and ticket are captured by value, since the local job ends with this handler while
        // the thread runs on.
        measuring_ = service_.StartThread("measurement", [this, job, ticket = ticket_] { Measure(job, ticket); });
    } catch (const std::exception& error) {  // std::system_error, or std::bad_alloc for the thread's state
        // Takes back what was set up above: the ticket, the job's measuring state and the busy
        // flag. Only then is the client answered, so that it can try again at once.
        service_.Measurements().Forget(ticket_);
        service_.Jobs().EndMeasuring(job.name, false, 0);
        measuringBusy_.store(false);
        service_.Report("client " + std::to_string(clientId_) + ": no thread could be started to measure job " +
                        Quoted(job.name) + " (" + error.what() + "); answered " + StatusText(StatusNoResources));
        AnswerStatus(MessageId::DoJob, StatusNoResources, FaultFor("do-job", &job.settings));
    }
}

// Body of the measuring thread. Wait gives back how the measurement ended: its delay ran out, or
// it was cancelled or abandoned before that.
void ClientSession::Measure(Job job, MeasurementControl::Ticket ticket) {
    const auto outcome = service_.Measurements().Wait(ticket, std::chrono::milliseconds(job.settings.measureDelayMs));
    FinishMeasurement(job, outcome);
}

void ClientSession::FinishMeasurement(const Job& job, MeasurementControl::Outcome outcome) {
    using Outcome = MeasurementControl::Outcome;
    const bool completed = outcome == Outcome::Completed;
    // Stored before the answer goes out, because a client told that the job is measured may ask
    // for its results right away.
    service_.Jobs().EndMeasuring(job.name, completed, job.settings.samples);
    const std::string prefix = "client " + std::to_string(clientId_) + ": ";
    if (completed) {
        // The job is the copy handed out at the start, so its count does not include this run:
        // with 0 earlier runs the line says run 1.
        Log(prefix + "measured job " + Quoted(job.name) + " (run " + std::to_string(job.runs + 1) + ")");
    } else {
        Log(prefix + "measurement of job " + Quoted(job.name) +
            (outcome == Outcome::Cancelled ? " cancelled" : " abandoned"));
    }
    // Free before answering: the client may send its next DoJob as soon as
    // this answer reaches it.
    measuringBusy_.store(false);
    // An abandoned measurement belongs to a link that is ending, so it gets no answer; a cancelled
    // one is answered with StatusCancelled.
    if (outcome != Outcome::Abandoned)
        AnswerStatus(MessageId::DoJob, completed ? StatusOk : StatusCancelled, FaultFor("do-job", &job.settings));
}

// No ticket is passed, so this is not limited to the client's own measurement. The cancelled DoJob
// requests are answered separately by their measuring threads, and those answers may go out before
// or after this one. With two measurements ended the status is StatusOk, with none
// StatusNothingToCancel.
void ClientSession::Handle(MsgCancel&) {
    const int cancelled = service_.Measurements().CancelAll();
    Log("client " + std::to_string(clientId_) + ": cancel " +
        (cancelled > 0 ? "ended " + std::to_string(cancelled) + " measurement(s)"
                       : std::string("found no measurement in progress")));
    AnswerStatus(MessageId::Cancel, cancelled > 0 ? StatusOk : StatusNothingToCancel, FaultFor("cancel", nullptr));
}

// A run's answers depend only on the job and the run, so each is encoded
// once, the first time it is asked for, and its frame is kept by the job
// store; later requests send the kept bytes as they are. An answer given a
// fault is made afresh, since the fault changes it.
void ClientSession::Handle(MsgGetMeasure& request) {
    const AnswerFault fault = FaultForJob("get-measure", request.jobName);
    MsgAnswerGetMeasure answer;
    Job job;
    answer.status = service_.Jobs().Results(request.jobName, job);
    if (answer.status != StatusOk) {
        LogRefusal("the measurements of job " + Quoted(request.jobName), answer.status);
        Answer(MessageId::GetMeasure, answer, fault);
        return;
    }
    const std::size_t imageBytes = service_.Generator().ImageBytes();
    Log("client " + std::to_string(clientId_) + ": sent the measurements of job " + Quoted(job.name) + " (" +
        std::to_string(MeasuringAngles.size()) + " angles, " + std::to_string(imageBytes) + " image bytes)");
    if (fault.fault.mode == FaultMode::None) {
        // The returned KeptFrame lives until the end of the statement, and so through the whole
        // send.
        SendWhole(*RunAnswer(job, MeasurementAnswer));
        return;
    }
    answer.measurements = service_.Generator().Mean(job.name, job.data, job.samplesMeasured);
    Answer(MessageId::GetMeasure, answer, fault);
}

void ClientSession::Handle(MsgGetSample& request) {
    const AnswerFault fault = FaultForJob("get-sample", request.jobName);
    MsgAnswerGetSample answer;
    Job job;
    const std::string what = "sample " + std::to_string(request.sampleIndex) + " of job " + Quoted(request.jobName);
    answer.status = service_.Jobs().Results(request.jobName, job);
    // Valid indices run from 0 to samplesMeasured - 1: after two samples, 0 and 1 pass, while -1
    // and 2 are refused. The store's status is checked first, as the count means something only
    // for a measured job.
    if (answer.status == StatusOk && (request.sampleIndex < 0 || request.sampleIndex >= job.samplesMeasured))
        answer.status = StatusUnknownSample;
    if (answer.status != StatusOk) {
        LogRefusal(what, answer.status);
        Answer(MessageId::GetSample, answer, fault);
        return;
    }
    Log("client " + std::to_string(clientId_) + ": sent " + what);
    if (fault.fault.mode == FaultMode::None) {
        SendWhole(*RunAnswer(job, request.sampleIndex));
        return;
    }
    answer.measurements = service_.Generator().Sample(job.name, job.data, request.sampleIndex);
    Answer(MessageId::GetSample, answer, fault);
}

// Returns the kept frame of this run or encodes and keeps it. The second argument is either a
// sample index or MeasurementAnswer, so that constant must never equal a valid index. The frame is
// found by run as well as by kind, so a new run does not get an older run's bytes.
KeptFrame ClientSession::RunAnswer(const Job& job, int which) {
    KeptFrame kept = service_.Jobs().KeptAnswer(job.run, which);
    if (kept) return kept;
    const MeasurementGenerator& generator = service_.Generator();
    // Room for the images and the rest (about 1.2 KB: five angles of
    // spectra, image infos and counts) at once, so that even an answer of
    // hundreds of megabytes is written without regrowing.
    ByteBuffer frame(sizeof(Network::MessageHeader) + generator.ImageBytes() + 2048, true);
    Network::MessageHeader header;
    // Holds the header's place at the front. Its type and size are known only after the payload is
    // written, and the finished header is then copied over it.
    frame.Transfer(&header, sizeof header);
    if (which == MeasurementAnswer) {
        MsgAnswerGetMeasure answer;
        answer.status = StatusOk;
        answer.measurements = generator.Mean(job.name, job.data, job.samplesMeasured);
        header.type = MessageId::GetMeasure;
        SerializeMessage(frame, answer);
    } else {
        MsgAnswerGetSample answer;
        answer.status = StatusOk;
        answer.measurements = generator.Sample(job.name, job.data, which);
        header.type = MessageId::GetSample;
        SerializeMessage(frame, answer);
    }
    header.size = static_cast<std::uint32_t>(frame.Size() - sizeof header);
    std::memcpy(frame.Data(), &header, sizeof header);
    // Read before the storage is released. The storage may be larger than what was written,
    // because room was reserved ahead, and SendWhole sends the vector's full size; without the
    // trim, stray bytes would follow the frame and be read as the next header.
    const std::size_t size = frame.Size();
    AnswerFrame bytes = frame.ReleaseStorage();
    bytes.resize(size);
    return service_.Jobs().Keep(job.name, job.run, which, std::move(bytes));
}

// Header and payload go out in one Send under the lock, so an answer from the link's other thread
// cannot land between them.
void ClientSession::SendWhole(const AnswerFrame& frame) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    connection_.Send(frame.data(), frame.size(), Network::NoTimeLimit);
}

// Adds no line of its own, so that reading the log does not lengthen it; only a configured fault
// is noted, by Answer.
void ClientSession::Handle(MsgGetLog&) {
    MsgAnswerGetLog answer;
    answer.status = StatusOk;
    answer.log = service_.Log().Text();
    Answer(MessageId::GetLog, answer, FaultFor("get-log", nullptr));
}

void ClientSession::Handle(MsgUserMessage& request) {
    std::string utf8;
    // A unit that is no Unicode scalar value, such as 0xD800, makes the conversion fail. The text
    // then cannot be written to the log, so the refusal gives only its length.
    if (!OstrilanTools::Utf32ToUtf8(request.text, utf8)) {
        LogRefusal("a message of " + std::to_string(request.text.size()) + " characters", StatusInvalidText);
        AnswerStatus(MessageId::UserMessage, StatusInvalidText, FaultFor("user-message", nullptr));
        return;
    }
    // Shown and logged before the answer, so a client that has its answer and then asks for the
    // log finds the message there.
    service_.Show(utf8);
    Log("client " + std::to_string(clientId_) + ": message: " + utf8);
    AnswerStatus(MessageId::UserMessage, StatusOk, FaultFor("user-message", nullptr));
}

}  // namespace DriverSimulation
