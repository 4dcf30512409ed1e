#include "ClientSession.h"

#include <OstrilanDriverAPI/ByteBufferException.h>

#include "DriverService.h"
#include "Messages/RawMessages.h"
#include "Messages/SerializedMessages.h"
#include "Network/Connection.h"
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

std::string StatusText(int status) {
    const char* description = DescribeStatus(status);
    return "status " + std::to_string(status) + (description != nullptr ? std::string(" (") + description + ")" : "");
}

std::size_t ImageBytes(const OstrilanMeasurementsFull& record) {
    std::size_t bytes = 0;
    for (const auto& [angle, image] : record.imagesByAngle) bytes += image.bytes1.size() + image.bytes2.size();
    return bytes;
}

}  // namespace

ClientSession::ClientSession(DriverService& service, Network::Connection& connection, int clientId)
    : service_(service), connection_(connection), clientId_(clientId) {}

ClientSession::~ClientSession() {
    if (measuringBusy_.load()) service_.Measurements().Abandon(ticket_);
    if (measuring_.joinable()) measuring_.join();
}

void ClientSession::Run() {
    RegisterSerializers();
    RegisterHandlers();
    try {
        connection_.ReceiveWithHandlers(-1);
    } catch (const ByteBufferException& error) {
        // A serialized request shorter than its fields: the stream can no
        // longer be trusted, so the link is given up.
        service_.Diagnose("client " + std::to_string(clientId_) + " sent a malformed request (" +
                          std::to_string(error.length) + " bytes wanted, " + std::to_string(error.bufferSize) +
                          " held); closing its link");
    }
    if (measuringBusy_.load()) service_.Measurements().Abandon(ticket_);
    Log("client " + std::to_string(clientId_) + " disconnected");
}

// The mirror of the client's registrations, made from the same catalogue:
// what the client sends serialized is read here through a deserializer, what
// it reads serialized is sent through a serializer.
void ClientSession::RegisterSerializers() {
    Protocol::ForEachExchange([this](auto exchange) {
        using Exchange = decltype(exchange);
        using Request = typename Exchange::Request;
        using Answer = typename Exchange::Answer;
        if constexpr (Protocol::EncodingOf<Request>() == Protocol::Encoding::Serialized)
            connection_.RegisterDeserializer<Request>(Exchange::requestId, &SerializeMessage);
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
        connection_.RegisterHandler<Request>(
            Exchange::requestId,
            &Forward<Request, static_cast<void (ClientSession::*)(Request&)>(&ClientSession::Handle)>, this);
    });
}

template <class Msg>
void ClientSession::Answer(std::uint64_t type, Msg& answer) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    connection_.SendMessage(type, answer);
}

void ClientSession::AnswerStatus(std::uint64_t type, int status) {
    MsgAnswer answer;
    answer.status = status;
    Answer(type, answer);
}

void ClientSession::Log(const std::string& line) { service_.Log().Add(line); }

void ClientSession::LogRefusal(const std::string& what, int status) {
    Log("client " + std::to_string(clientId_) + ": refused " + what + ": " + StatusText(status));
}

void ClientSession::Handle(MsgConnect& request) {
    Log("client " + std::to_string(clientId_) + " linked (connect, parameter " +
        std::to_string(request.connectParameter) + ")");
    AnswerStatus(MessageId::ConnectAnswer, StatusOk);
}

void ClientSession::Handle(MsgNetConnect& request) {
    const auto* address = request.netAddress;
    Log("client " + std::to_string(clientId_) + " linked (net-connect for " + std::to_string(address[0]) + "." +
        std::to_string(address[1]) + "." + std::to_string(address[2]) + "." + std::to_string(address[3]) +
        ", parameter " + std::to_string(request.connectParameter) + ")");
    AnswerStatus(MessageId::ConnectAnswer, StatusOk);
}

void ClientSession::Handle(MsgTerminate&) {
    Log("client " + std::to_string(clientId_) + ": terminate requested");
    service_.Diagnose("terminate requested by client " + std::to_string(clientId_));
    service_.RequestStop();
}

void ClientSession::Handle(MsgAddJob& request) {
    JobSettings settings;
    const std::string what = "to add job " + Quoted(request.jobName);
    if (!ParseJobSettings(request.jobData, service_.Options().jobDefaults, settings)) {
        LogRefusal(what, StatusInvalidJobData);
        AnswerStatus(MessageId::AddJob, StatusInvalidJobData);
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
    AnswerStatus(MessageId::AddJob, status);
}

void ClientSession::Handle(MsgDeleteJob& request) {
    const ServiceStatus status = service_.Jobs().Delete(request.jobName);
    if (status == StatusOk) {
        Log("client " + std::to_string(clientId_) + ": deleted job " + Quoted(request.jobName));
    } else {
        LogRefusal("to delete job " + Quoted(request.jobName), status);
    }
    AnswerStatus(MessageId::DeleteJob, status);
}

void ClientSession::Handle(MsgGetJobs&) {
    MsgAnswerJobInfo answer;
    answer.status = StatusOk;
    answer.jobs = service_.Jobs().List();
    const std::size_t count = answer.jobs.size();
    Log("client " + std::to_string(clientId_) + ": sent the job list (" + std::to_string(count) +
        (count == 1 ? " job)" : " jobs)"));
    Answer(MessageId::GetJobs, answer);
}

void ClientSession::Handle(MsgDoJob& request) {
    const std::string what = "to measure job " + Quoted(request.jobName);
    if (measuringBusy_.load()) {  // this link already waits for one measurement
        LogRefusal(what, StatusBusy);
        AnswerStatus(MessageId::DoJob, StatusBusy);
        return;
    }
    Job job;
    const ServiceStatus status = service_.Jobs().BeginMeasuring(request.jobName, job);
    if (status != StatusOk) {
        LogRefusal(what, status);
        AnswerStatus(MessageId::DoJob, status);
        return;
    }
    const std::string started = "client " + std::to_string(clientId_) + ": measuring job " + Quoted(job.name) + " (" +
                                std::to_string(job.settings.samples) + " samples, " +
                                std::to_string(job.settings.measureDelayMs) + " ms)";
    if (job.settings.measureDelayMs == 0) {
        Log(started);
        FinishMeasurement(job, MeasurementControl::Outcome::Completed);
        return;
    }
    if (measuring_.joinable()) measuring_.join();  // the previous one has answered already
    // Registered before it is logged: once the log shows it, a Cancel finds it.
    ticket_ = service_.Measurements().Begin();
    measuringBusy_.store(true);
    Log(started);
    measuring_ = std::thread([this, job, ticket = ticket_] { Measure(job, ticket); });
}

void ClientSession::Measure(Job job, MeasurementControl::Ticket ticket) {
    const auto outcome = service_.Measurements().Wait(ticket, std::chrono::milliseconds(job.settings.measureDelayMs));
    FinishMeasurement(job, outcome);
}

void ClientSession::FinishMeasurement(const Job& job, MeasurementControl::Outcome outcome) {
    using Outcome = MeasurementControl::Outcome;
    const bool completed = outcome == Outcome::Completed;
    service_.Jobs().EndMeasuring(job.name, completed, job.settings.samples);
    const std::string prefix = "client " + std::to_string(clientId_) + ": ";
    if (completed) {
        Log(prefix + "measured job " + Quoted(job.name) + " (run " + std::to_string(job.runs + 1) + ")");
    } else {
        Log(prefix + "measurement of job " + Quoted(job.name) +
            (outcome == Outcome::Cancelled ? " cancelled" : " abandoned"));
    }
    // Free before answering: the client may send its next DoJob as soon as
    // this answer reaches it.
    measuringBusy_.store(false);
    if (outcome != Outcome::Abandoned) AnswerStatus(MessageId::DoJob, completed ? StatusOk : StatusCancelled);
}

void ClientSession::Handle(MsgCancel&) {
    const int cancelled = service_.Measurements().CancelAll();
    Log("client " + std::to_string(clientId_) + ": cancel " +
        (cancelled > 0 ? "ended " + std::to_string(cancelled) + " measurement(s)"
                       : std::string("found no measurement in progress")));
    AnswerStatus(MessageId::Cancel, cancelled > 0 ? StatusOk : StatusNothingToCancel);
}

void ClientSession::Handle(MsgGetMeasure& request) {
    MsgAnswerGetMeasure answer;
    Job job;
    answer.status = service_.Jobs().Results(request.jobName, job);
    if (answer.status == StatusOk) {
        answer.measurements = service_.Generator().Mean(job.name, job.data, job.samplesMeasured);
        Log("client " + std::to_string(clientId_) + ": sent the measurements of job " + Quoted(job.name) + " (" +
            std::to_string(answer.measurements.measurementsByAngle.size()) + " angles, " +
            std::to_string(ImageBytes(answer.measurements)) + " image bytes)");
    } else {
        LogRefusal("the measurements of job " + Quoted(request.jobName), answer.status);
    }
    Answer(MessageId::GetMeasure, answer);
}

void ClientSession::Handle(MsgGetSample& request) {
    MsgAnswerGetSample answer;
    Job job;
    const std::string what = "sample " + std::to_string(request.sampleIndex) + " of job " + Quoted(request.jobName);
    answer.status = service_.Jobs().Results(request.jobName, job);
    if (answer.status == StatusOk && (request.sampleIndex < 0 || request.sampleIndex >= job.samplesMeasured))
        answer.status = StatusUnknownSample;
    if (answer.status == StatusOk) {
        answer.measurements = service_.Generator().Sample(job.name, job.data, request.sampleIndex);
        Log("client " + std::to_string(clientId_) + ": sent " + what);
    } else {
        LogRefusal(what, answer.status);
    }
    Answer(MessageId::GetSample, answer);
}

void ClientSession::Handle(MsgGetLog&) {
    MsgAnswerGetLog answer;
    answer.status = StatusOk;
    answer.log = service_.Log().Text();
    Answer(MessageId::GetLog, answer);
}

void ClientSession::Handle(MsgUserMessage& request) {
    std::string utf8;
    if (!OstrilanTools::Utf32ToUtf8(request.text, utf8)) {
        LogRefusal("a message of " + std::to_string(request.text.size()) + " characters", StatusInvalidText);
        AnswerStatus(MessageId::UserMessage, StatusInvalidText);
        return;
    }
    service_.Show(utf8);
    Log("client " + std::to_string(clientId_) + ": message: " + utf8);
    AnswerStatus(MessageId::UserMessage, StatusOk);
}

}  // namespace DriverSimulation
