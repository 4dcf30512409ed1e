// The C interface's drivers and requests, on the request core the class
// uses too. No exception leaves these functions: each is caught and becomes
// a result.
#include <OstrilanDriverAPI/ByteBufferException.h>
#include <OstrilanDriverAPI/Hooks.h>
#include <OstrilanDriverAPI/ostrilan.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ClientDriverAPI/AnswerStorage.h"
#include "ClientDriverAPI/CAnswers.h"
#include "ClientDriverAPI/CJobList.h"
#include "ClientDriverAPI/CReports.h"
#include "ClientDriverAPI/CallDetail.h"
#include "ClientDriverAPI/Session.h"
#include "ClientDriverAPI/Utf8.h"
#include "Hooks/Memory.h"
#include "Platform/Platform.h"
#include "Protocol/MessageIds.h"

struct ostrilan_driver {
    /// The C interface drops a link whose handshake failed (see Session.h).
    ClientDriverAPI::Session session{ClientDriverAPI::LinkPolicy::DropFailedLinks};
    std::string servicePath;  ///< empty: the default program
    std::uint32_t timeoutMs = Network::NoTimeLimit;
    Recording::FrameRecorder* recorder = nullptr;  ///< the driver's own, put on its link
    /// What the driver keeps of the answers its caller freed, while it holds a link.
    ClientDriverAPI::AnswerStorage* answers = nullptr;
};

namespace {

using ClientDriverAPI::CallDetail;
using ClientDriverAPI::Outcome;
using ClientDriverAPI::RefuseArgument;

ostrilan_result ResultOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::Answered: return OSTRILAN_OK;
        case Outcome::NotConnected: return OSTRILAN_NOT_CONNECTED;
        case Outcome::LinkBroken: return OSTRILAN_LINK_BROKEN;
        case Outcome::TimedOut: return OSTRILAN_TIMED_OUT;
        case Outcome::MalformedAnswer: return OSTRILAN_MALFORMED_ANSWER;
        case Outcome::NoMemory: return OSTRILAN_NO_MEMORY;
    }
    return OSTRILAN_LINK_BROKEN;
}

// Runs `call` and turns whatever it throws into a result.
template <class Call>
ostrilan_result Guarded(Call&& call) noexcept {
    try {
        return call();
    } catch (const ByteBufferException&) {
        return OSTRILAN_MALFORMED_ANSWER;  // an answer shorter than its own counts
    } catch (const std::bad_alloc&) {
        return OSTRILAN_NO_MEMORY;
    } catch (...) {
        // Nothing else is thrown but by the containers an answer is decoded
        // into (a count beyond what a container can hold): the answer's fault.
        return OSTRILAN_MALFORMED_ANSWER;
    }
}

void Store(std::int32_t* target, std::int32_t value) {
    if (target != nullptr) *target = value;
}

// The session of a driver that holds a link, or null with `result` set to
// why there is none (and the cause noted for ostrilan_last_error).
ClientDriverAPI::Session* LinkOf(ostrilan_driver* driver, ostrilan_result& result) {
    if (driver == nullptr) {
        result = RefuseArgument("the driver is NULL");
        return nullptr;
    }
    if (driver->session.Held() == nullptr) {
        ClientDriverAPI::NoteCause("the driver holds no link");
        result = OSTRILAN_NOT_CONNECTED;
        return nullptr;
    }
    // A connection abandoned after a time-out or a broken link carries no request any more.
    if (driver->session.Link() == nullptr) {
        ClientDriverAPI::NoteCause(
            "the link was dropped after a request that got no answer (it timed out or the link broke)");
        result = OSTRILAN_NOT_CONNECTED;
        return nullptr;
    }
    return &driver->session;
}

// Says why a connect that found nobody listening did not link: the program
// it could not start, as the path tried and the system's reason.
void ReportServiceNotStarted(const char* program, std::uint32_t failure) {
    std::error_code ignored;
    const std::filesystem::path tried = std::filesystem::absolute(std::filesystem::u8path(program), ignored);
    char reason[256] = {};
    Platform::FormatSystemError(failure, reason, sizeof reason);
    const std::string text = "could not start the driver service \"" +
                             (tried.empty() ? std::string(program) : tried.u8string()) + "\": " + reason;
    ClientDriverAPI::ReportToCHandler(OSTRILAN_REPORT_SERVICE_NOT_STARTED, text.c_str());
}

// Ends the driver's link, and gives back what it kept of freed answers.
void EndLink(ostrilan_driver& driver) {
    driver.session.Close();
    driver.answers->Close();
}

// A new link receives job lists in their C form, and keeps freed answers.
bool Prepare(Network::Connection& link, ClientDriverAPI::AnswerStorage& answers) {
    if (!link.RegisterDeserializer(MessageId::GetJobs, &ClientDriverAPI::DecodeJobList)) return false;
    answers.Open();
    return true;
}

ostrilan_result Connect(ostrilan_driver* driver, const std::uint8_t* netAddress, std::int32_t* status) {
    if (driver == nullptr) return RefuseArgument("the driver is NULL");
    return Guarded([&] {
        ClientDriverAPI::RouteReportsToCHandler();
        const char* program = driver->servicePath.empty() ? DriverServiceProgram : driver->servicePath.c_str();
        std::int32_t answered = 0;
        EndLink(*driver);
        const Outcome outcome =
            driver->session.Open(program, netAddress, answered, driver->timeoutMs, driver->recorder);
        if (driver->session.Held() != nullptr && !Prepare(*driver->session.Held(), *driver->answers)) {
            EndLink(*driver);
            return OSTRILAN_NO_MEMORY;
        }
        const std::uint32_t startFailure = driver->session.Service().startFailure;
        if (startFailure != 0) ReportServiceNotStarted(program, startFailure);
        if (outcome == Outcome::TimedOut && !driver->session.Reached()) {
            // A handshake that timed out is reported by the request core.
            char text[96] = {};
            std::snprintf(text, sizeof text, "Connect found the driver service not listening within %u ms",
                          static_cast<unsigned>(driver->timeoutMs));
            ClientDriverAPI::ReportToCHandler(Network::RequestTimedOut, text);
        }
        if (outcome == Outcome::Answered) Store(status, answered);
        return ResultOf(outcome);
    });
}

// A request whose answer is the generic status.
template <class Request>
ostrilan_result StatusRequest(ostrilan_driver* driver, std::uint64_t type, Request& request, std::int32_t* status) {
    ostrilan_result result = OSTRILAN_OK;
    ClientDriverAPI::Session* session = LinkOf(driver, result);
    if (session == nullptr) return result;
    std::int32_t answered = 0;
    const Outcome outcome = session->Status(type, request, answered, driver->timeoutMs);
    if (outcome != Outcome::Answered) return ResultOf(outcome);
    Store(status, answered);
    return OSTRILAN_OK;
}

// The job-name requests: a name is required.
template <class Request>
ostrilan_result NamedRequest(ostrilan_driver* driver, std::uint64_t type, const char* name, std::int32_t* status) {
    if (driver == nullptr || name == nullptr) return RefuseArgument("the driver or the job name is NULL");
    return Guarded([&] {
        Request request{name};
        return StatusRequest(driver, type, request, status);
    });
}

// GetMeasure and GetSample: the session obtains the answer before the
// request goes out, so that no memory failure leaves a request unanswered.
template <class Answer, class Request>
ostrilan_result MeasurementRequest(ostrilan_driver* driver, std::uint64_t type, Request& request,
                                   ostrilan_measurements** measurements, std::int32_t* status) {
    ostrilan_result result = OSTRILAN_OK;
    ClientDriverAPI::Session* session = LinkOf(driver, result);
    if (session == nullptr) return result;
    // The blocks of the answers the caller freed are the ones this answer is received into.
    driver->answers->LendBlocks(session->Link()->Memory().SpareBlocks());
    const Outcome outcome =
        session->FetchMeasurements<Answer>(type, request, driver->timeoutMs, [&](Outcome fetched, Answer& answer) {
            if (fetched != Outcome::Answered) return;
            Store(status, answer.status);
            if (answer.status != 0) return;
            *measurements = ClientDriverAPI::MakeMeasurements(answer.measurements, driver->answers);
            if (*measurements == nullptr) result = OSTRILAN_NO_MEMORY;
        });
    return outcome != Outcome::Answered ? ResultOf(outcome) : result;
}

}  // namespace

extern "C" {

ostrilan_driver* ostrilan_driver_new(void) {
    const CallDetail call("ostrilan_driver_new");
    try {
        ostrilan_driver* driver = Network::New<ostrilan_driver>();
        if (driver != nullptr) driver->answers = ClientDriverAPI::AnswerStorage::Make();
        if (driver != nullptr && driver->answers == nullptr) {
            Network::Delete(driver);
            driver = nullptr;
        }
        call.End(driver != nullptr ? OSTRILAN_OK : OSTRILAN_NO_MEMORY);
        return driver;
    } catch (...) {
        call.End(OSTRILAN_NO_MEMORY);
        return nullptr;
    }
}

void ostrilan_driver_free(ostrilan_driver* driver) {
    if (driver == nullptr) return;
    EndLink(*driver);
    // Answers still out hold the storage too; the last of them frees it.
    driver->answers->LetGo();
    ClientDriverAPI::StopRecording(driver->recorder, nullptr);
    Network::Delete(driver);
}

ostrilan_result ostrilan_start_recording(ostrilan_driver* driver, const char* path) {
    const CallDetail call("ostrilan_start_recording", path);
    if (driver == nullptr) return call.End(RefuseArgument("the driver is NULL"));
    ClientDriverAPI::StopRecording(driver->recorder, driver->session.Held());
    if (path == nullptr) return call.End(RefuseArgument("the path is NULL"));
    if (!ClientDriverAPI::StartRecording(driver->recorder, path, driver->session.Held()))
        return call.End(RefuseArgument("the file could not be made"));
    return call.End(OSTRILAN_OK);
}

ostrilan_result ostrilan_stop_recording(ostrilan_driver* driver) {
    const CallDetail call("ostrilan_stop_recording");
    if (driver == nullptr) return call.End(RefuseArgument("the driver is NULL"));
    ClientDriverAPI::StopRecording(driver->recorder, driver->session.Held());
    return call.End(OSTRILAN_OK);
}

ostrilan_result ostrilan_set_service_path(ostrilan_driver* driver, const char* program) {
    const CallDetail call("ostrilan_set_service_path", program);
    if (driver == nullptr) return call.End(RefuseArgument("the driver is NULL"));
    if (program != nullptr && *program == '\0') return call.End(RefuseArgument("the path is empty"));
    return call.End(Guarded([&] {
        driver->servicePath = program != nullptr ? program : "";
        return OSTRILAN_OK;
    }));
}

void ostrilan_set_timeout(ostrilan_driver* driver, uint32_t milliseconds) {
    if (driver != nullptr) driver->timeoutMs = milliseconds;
}

ostrilan_result ostrilan_connect(ostrilan_driver* driver, int32_t* status) {
    const CallDetail call("ostrilan_connect");
    return call.End(Connect(driver, nullptr, status));
}

ostrilan_result ostrilan_net_connect(ostrilan_driver* driver, const uint8_t address[4], int32_t* status) {
    const CallDetail call("ostrilan_net_connect");
    if (address == nullptr) return call.End(RefuseArgument("the address is NULL"));
    return call.End(Connect(driver, address, status));
}

int ostrilan_is_connected(const ostrilan_driver* driver) {
    return driver != nullptr && driver->session.Link() != nullptr ? 1 : 0;
}

ostrilan_result ostrilan_disconnect(ostrilan_driver* driver) {
    const CallDetail call("ostrilan_disconnect");
    if (driver == nullptr) return call.End(RefuseArgument("the driver is NULL"));
    EndLink(*driver);
    return call.End(OSTRILAN_OK);
}

ostrilan_result ostrilan_terminate(ostrilan_driver* driver) {
    const CallDetail call("ostrilan_terminate");
    ostrilan_result result = OSTRILAN_OK;
    ClientDriverAPI::Session* session = LinkOf(driver, result);
    if (session == nullptr) return call.End(result);
    // The service ends: the session gives back what the link keeps for it,
    // and the driver what it kept of freed answers.
    driver->answers->Close();
    return call.End(ResultOf(session->Terminate(driver->timeoutMs)));
}

ostrilan_result ostrilan_add_job(ostrilan_driver* driver, const char* name, const char* data, uint32_t parameter,
                                 int32_t* status) {
    const CallDetail call("ostrilan_add_job", name);
    if (driver == nullptr || name == nullptr) return call.End(RefuseArgument("the driver or the job name is NULL"));
    return call.End(Guarded([&] {
        MsgAddJob request{name, data != nullptr ? data : "", parameter};
        return StatusRequest(driver, MessageId::AddJob, request, status);
    }));
}

ostrilan_result ostrilan_do_job(ostrilan_driver* driver, const char* name, int32_t* status) {
    const CallDetail call("ostrilan_do_job", name);
    return call.End(NamedRequest<MsgDoJob>(driver, MessageId::DoJob, name, status));
}

ostrilan_result ostrilan_delete_job(ostrilan_driver* driver, const char* name, int32_t* status) {
    const CallDetail call("ostrilan_delete_job", name);
    return call.End(NamedRequest<MsgDeleteJob>(driver, MessageId::DeleteJob, name, status));
}

ostrilan_result ostrilan_cancel(ostrilan_driver* driver, int32_t* status) {
    const CallDetail call("ostrilan_cancel");
    return call.End(Guarded([&] {
        MsgCancel request;
        return StatusRequest(driver, MessageId::Cancel, request, status);
    }));
}

ostrilan_result ostrilan_show_message(ostrilan_driver* driver, const char* utf8, int32_t* status) {
    const CallDetail call("ostrilan_show_message");
    if (driver == nullptr || utf8 == nullptr) return call.End(RefuseArgument("the driver or the message is NULL"));
    return call.End(Guarded([&] {
        MsgUserMessage request;
        if (!ClientDriverAPI::DecodeUtf8(utf8, request.text))
            return RefuseArgument("the message is not well-formed UTF-8");
        return StatusRequest(driver, MessageId::UserMessage, request, status);
    }));
}

ostrilan_result ostrilan_get_jobs(ostrilan_driver* driver, ostrilan_job_list** jobs, int32_t* status) {
    const CallDetail call("ostrilan_get_jobs");
    // The out pointer is cleared before anything else is looked at, so that
    // every failure, a refused argument included, leaves it NULL.
    if (jobs != nullptr) *jobs = nullptr;
    if (driver == nullptr || jobs == nullptr) return call.End(RefuseArgument("the driver or the out pointer is NULL"));
    return call.End(Guarded([&] {
        ostrilan_result result = OSTRILAN_OK;
        ClientDriverAPI::Session* session = LinkOf(driver, result);
        if (session == nullptr) return result;
        // Decoded straight into the C list, in the storage of the one freed last.
        MsgGetJobs request;
        ClientDriverAPI::CJobListAnswer answer(driver->answers);
        const Outcome outcome = session->Ask(MessageId::GetJobs, request, answer, driver->timeoutMs);
        if (outcome != Outcome::Answered) return ResultOf(outcome);
        Store(status, answer.status);
        if (answer.status != 0) return OSTRILAN_OK;
        *jobs = answer.HandOut();
        return *jobs != nullptr ? OSTRILAN_OK : OSTRILAN_NO_MEMORY;
    }));
}

ostrilan_result ostrilan_get_measure(ostrilan_driver* driver, const char* name, ostrilan_measurements** measurements,
                                     int32_t* status) {
    const CallDetail call("ostrilan_get_measure", name);
    if (measurements != nullptr) *measurements = nullptr;
    if (driver == nullptr || name == nullptr || measurements == nullptr)
        return call.End(RefuseArgument("the driver, the job name or the out pointer is NULL"));
    return call.End(Guarded([&] {
        MsgGetMeasure request{name};
        return MeasurementRequest<MsgAnswerGetMeasure>(driver, MessageId::GetMeasure, request, measurements, status);
    }));
}

ostrilan_result ostrilan_get_sample(ostrilan_driver* driver, const char* name, int32_t index,
                                    ostrilan_measurements** measurements, int32_t* status) {
    const CallDetail call("ostrilan_get_sample", name);
    if (measurements != nullptr) *measurements = nullptr;
    if (driver == nullptr || name == nullptr || measurements == nullptr)
        return call.End(RefuseArgument("the driver, the job name or the out pointer is NULL"));
    return call.End(Guarded([&] {
        MsgGetSample request{name, index};
        return MeasurementRequest<MsgAnswerGetSample>(driver, MessageId::GetSample, request, measurements, status);
    }));
}

ostrilan_result ostrilan_get_log(ostrilan_driver* driver, char** text, size_t* size, int32_t* status) {
    const CallDetail call("ostrilan_get_log");
    if (text != nullptr) *text = nullptr;
    if (size != nullptr) *size = 0;
    if (driver == nullptr || text == nullptr) return call.End(RefuseArgument("the driver or the out pointer is NULL"));
    return call.End(Guarded([&] {
        ostrilan_result result = OSTRILAN_OK;
        ClientDriverAPI::Session* session = LinkOf(driver, result);
        if (session == nullptr) return result;
        MsgGetLog request;
        MsgAnswerGetLog answer;
        const Outcome outcome = session->Ask(MessageId::GetLog, request, answer, driver->timeoutMs);
        if (outcome != Outcome::Answered) return ResultOf(outcome);
        // The log's status travels unsigned; it is the same 32 bits.
        Store(status, static_cast<std::int32_t>(answer.status));
        *text = ClientDriverAPI::MakeText(answer.log);
        if (*text == nullptr) return OSTRILAN_NO_MEMORY;
        if (size != nullptr) *size = answer.log.size();
        return OSTRILAN_OK;
    }));
}

const char* ostrilan_last_error(void) { return ClientDriverAPI::LastCallDetail(); }

}  // extern "C"
