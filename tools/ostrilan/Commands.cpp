/*
 * Carries out the client's subcommands, each as one call on the linked driver whose outcome
 * becomes a StepResult. Two things can go wrong and are kept apart: the outcome says whether a
 * readable answer came, and the status, which counts only then, says what the service made of the
 * request. Begin starts a result as successful, and Fail is the one place that turns it into a
 * failure. Requests answered by a bare status go through FromStatus, measurement records through
 * FromMeasurements, which also writes the requested files.
 */
#include "Commands.h"

#include "InterruptWatch.h"
#include "Pictures.h"
#include "Progress.h"
#include "Rendering.h"
#include "ServiceStatus.h"

#include <optional>

namespace OstrilanCli {
namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Joins command and subject for error lines, as in: run "a". Commands without a subject pass an
// empty one and get no trailing space.
std::string Subject(const std::string& command, const std::string& subject) {
    return command + (subject.empty() ? "" : " " + subject);
}

StepResult Begin(const std::string& command) {
    StepResult result;
    result.json = {{"command", command}, {"ok", true}};
    return result;
}

// Sets the flag, the exit status and both copies of the error together, so that text and JSON
// output can't disagree. Results already in the document stay, and a later call replaces the
// earlier error and exit status.
void Fail(StepResult& result, ExitStatus failure, const std::string& error) {
    result.ok = false;
    result.failure = failure;
    result.json["ok"] = false;
    result.json["error"] = error;
    result.error = error;
}

// The protocol gives no status but 0 a meaning; where the simulated service
// gives a code one, it is shown as that service's, since a real service may
// mean something else by it.
std::string Refusal(std::int32_t status) {
    const char* description = DriverSimulation::DescribeStatus(status);
    // For status 6 this gives: the service answered status 6 (simulated service: the measurement
    // was cancelled). A code without a description is shown as the bare number.
    return "the service answered status " + std::to_string(status) +
           (description != nullptr ? std::string(" (simulated service: ") + description + ")" : "");
}

// A request that got no answer, or none that could be read: its error line
// and exit status.
void FailOn(StepResult& result, const std::string& what, ostrilan_result outcome, std::uint32_t timeoutMs) {
    switch (outcome) {
        case OSTRILAN_LINK_BROKEN:
            Fail(result, ExitRequestFailed, what + ": the link to the service broke before the answer came");
            break;
        case OSTRILAN_TIMED_OUT:
            Fail(result, ExitTimedOut,
                 what + ": no answer within " + std::to_string(timeoutMs) + " ms (--timeout); the link was dropped");
            break;
        case OSTRILAN_MALFORMED_ANSWER:
            Fail(result, ExitMalformedAnswer, what + ": the service's answer could not be read");
            break;
        case OSTRILAN_NOT_CONNECTED:
            Fail(result, ExitNoLink, what + ": no link to the service (an earlier time-out dropped it)");
            break;
        // Outcomes without a case of their own take the library's wording and count as a failed
        // request.
        default: Fail(result, ExitRequestFailed, what + ": " + ostrilan_result_text(outcome)); break;
    }
}

// The common shape of the requests that answer with a status: `status` is
// in the document whenever the service answered, and anything but 0 fails.
StepResult FromStatus(const ServiceLink& link, const std::string& command, const std::string& subject,
                      ostrilan_result outcome, std::int32_t status, const std::string& done) {
    StepResult result = Begin(command);
    if (outcome != OSTRILAN_OK) {
        FailOn(result, Subject(command, subject), outcome, link.TimeoutMs());
        return result;
    }
    // Set only past the outcome check: without an answer, `status` still holds the caller's
    // initial 0 and would read as success.
    result.json["status"] = status;
    if (status == 0) {
        // An empty `done` leaves the text empty for callers that fill in their own, such as
        // ListJobs and FetchLog.
        result.text = done.empty() ? "" : done + "\n";
    } else {
        Fail(result, ExitRequestFailed, Subject(command, subject) + ": " + Refusal(status));
    }
    return result;
}

// The files of --plot and --save-images; the result fails when one could not
// be written.
void WriteFiles(StepResult& result, const std::string& what, const OstrilanMeasurementsFull& record,
                const MeasurementOutput& output) {
    // The chart goes first, and a failure to write it returns before the images are tried. The
    // JSON names the chart only once it has been written.
    if (!output.plotFile.empty()) {
        if (!WriteFile(output.plotFile, SpectraSvg(record, output.axis, what))) {
            Fail(result, ExitFileNotWritten, what + ": cannot write the chart to " + output.plotFile);
            return;
        }
        result.json["plot"] = output.plotFile;
        result.text += "wrote the chart of the spectra to " + output.plotFile + "\n";
    }
    if (!output.imagesDirectory.empty()) {
        std::vector<std::string> written;
        std::string error;
        const bool saved = SaveImages(record, output.imagesDirectory, written, error);
        // Recorded before the check, so that the document lists what SaveImages reported as
        // written even when it stopped on an error.
        result.json["imageFiles"] = written;
        if (!saved) {
            Fail(result, ExitFileNotWritten, what + ": " + error);
            return;
        }
        result.text += "wrote " + std::to_string(written.size()) + " image files to " + output.imagesDirectory + "\n";
    }
}

// Takes over a result that the caller has begun and given its job and sample keys, so those are in
// the document even when the request fails. `answer` is dereferenced only after both outcome and
// status have passed.
StepResult FromMeasurements(const ServiceLink& link, StepResult result, const std::string& what,
                            ostrilan_result outcome, std::int32_t status, const MeasurementsAnswer& answer,
                            const MeasurementOutput& output) {
    if (outcome != OSTRILAN_OK) {
        FailOn(result, what, outcome, link.TimeoutMs());
        return result;
    }
    result.json["status"] = status;
    if (status != 0) {
        Fail(result, ExitRequestFailed, what + ": " + Refusal(status));
        return result;
    }
    const OstrilanMeasurementsFull record = RecordOf(*answer);
    // Merges the record's keys into the document beside "command", "job" and "status" instead of
    // replacing it.
    result.json.update(MeasurementsJson(record, output.axis));
    result.text = what + "\n" + MeasurementsTable(record, output.axis);
    if (record.measurementsByAngle.empty() && record.imagesByAngle.empty()) result.text += "(no measurements)\n";
    // Comes last because it appends to the text and may still turn the result into a failure; the
    // table and the JSON values fetched so far are kept in that case.
    WriteFiles(result, what, record, output);
    return result;
}

}  // namespace

StepResult AddJob(ServiceLink& link, const std::string& name, const std::string& data, std::uint32_t parameter) {
    std::int32_t status = 0;
    const ostrilan_result outcome = ostrilan_add_job(link.Driver(), name.c_str(), data.c_str(), parameter, &status);
    StepResult result = FromStatus(link, "add", Quoted(name), outcome, status, "added job " + Quoted(name));
    // Added after FromStatus, so the job is named on failure as well as on success.
    result.json["job"] = name;
    return result;
}

namespace {

// A run that Ctrl-C interrupted: what the Cancel came to, and how the run ended.
void Interrupted(StepResult& result, const std::string& what, const CancelOnInterrupt& cancel) {
    // Rewrites the result of an interrupted run. FromStatus must have filled it already, since the
    // run's own error is folded into the new line.
    std::string sent;
    if (!cancel.sent) {
        sent = "the run had ended before the cancel could be sent";
    } else if (cancel.outcome != OSTRILAN_OK) {
        sent = std::string("the cancel could not be sent: ") + ostrilan_result_text(cancel.outcome);
    } else if (cancel.status == 0) {
        sent = "the service cancelled the measurement";
    } else {
        sent = "the cancel was refused: " + Refusal(cancel.status);
    }
    result.json["interrupted"] = true;
    // A cancel that was not sent, or got no proper answer, has no status worth showing.
    if (cancel.sent && cancel.outcome == OSTRILAN_OK) result.json["cancelStatus"] = cancel.status;
    // The run's own failure (status 6 for a cancelled run) follows, if any.
    const std::string prefix = what + ": ";
    // The run's error normally starts with the same words as this line, so they are cut off to
    // avoid saying them twice. For job "a" cancelled with status 6 the line reads: run "a":
    // interrupted (Ctrl-C): the service cancelled the measurement; then the service answered
    // status 6, followed by its description.
    const bool prefixed = result.error.compare(0, prefix.size(), prefix) == 0;
    const std::string run =
        result.ok ? "; the run completed" : "; then " + (prefixed ? result.error.substr(prefix.size()) : result.error);
    // Replaces whatever exit status the run had, so an interrupted run counts as failed even if
    // the measurement completed.
    Fail(result, ExitInterrupted, what + ": interrupted (Ctrl-C): " + sent + run);
}

}  // namespace

StepResult RunJob(ServiceLink& link, const std::string& name) {
    std::int32_t status = 0;
    ostrilan_result outcome = OSTRILAN_OK;
    // Declared outside the block because it must outlive the watch; it stays empty when nobody
    // interrupted the run.
    std::optional<CancelOnInterrupt> cancel;
    {
        // The block limits the progress display and the watch to the request itself. Both are
        // destroyed, the watch first, before the result is put together.
        const Progress progress(link.Err(), "run " + Quoted(name));
        InterruptWatch watch(link.Err());
        outcome = ostrilan_do_job(link.Driver(), name.c_str(), &status);
        // Asked for after the request has returned but while the watch still exists.
        cancel = watch.Interrupted();
    }
    StepResult result = FromStatus(link, "run", Quoted(name), outcome, status, "measured job " + Quoted(name));
    result.json["job"] = name;
    if (cancel) Interrupted(result, "run " + Quoted(name), *cancel);
    return result;
}

StepResult DeleteJob(ServiceLink& link, const std::string& name) {
    std::int32_t status = 0;
    const ostrilan_result outcome = ostrilan_delete_job(link.Driver(), name.c_str(), &status);
    StepResult result = FromStatus(link, "delete", Quoted(name), outcome, status, "deleted job " + Quoted(name));
    result.json["job"] = name;
    // False for every failure, including a broken link or a time-out, where the service may have
    // deleted the job without its answer arriving.
    result.json["deleted"] = result.ok;
    return result;
}

StepResult ListJobs(ServiceLink& link) {
    std::int32_t status = 0;
    ostrilan_job_list* jobs = nullptr;
    const ostrilan_result outcome = ostrilan_get_jobs(link.Driver(), &jobs, &status);
    // Takes ownership at once, ahead of the early return and of anything that may throw. The
    // records made from it below are copies.
    const JobListAnswer answer(jobs);
    StepResult result = FromStatus(link, "jobs", "", outcome, status, "");
    // The list is dereferenced only past this point, when the request was answered with status 0.
    if (!result.ok) return result;
    const std::vector<JobAdvancedInfo> records = JobsOf(*answer);
    result.json["jobs"] = JobsJson(records);
    result.text = JobsTable(records);
    return result;
}

StepResult CancelMeasurement(ServiceLink& link) {
    std::int32_t status = 0;
    const ostrilan_result outcome = ostrilan_cancel(link.Driver(), &status);
    return FromStatus(link, "cancel", "", outcome, status, "cancelled the measurement in progress");
}

StepResult FetchMeasure(ServiceLink& link, const std::string& name, const MeasurementOutput& output) {
    StepResult result = Begin("measure");
    result.json["job"] = name;
    std::int32_t status = 0;
    ostrilan_measurements* measurements = nullptr;
    const ostrilan_result outcome = ostrilan_get_measure(link.Driver(), name.c_str(), &measurements, &status);
    // Owns the record until this function returns, which covers the whole of FromMeasurements,
    // where it is read by reference.
    const MeasurementsAnswer answer(measurements);
    return FromMeasurements(link, std::move(result), "measure " + Quoted(name), outcome, status, answer, output);
}

StepResult FetchSample(ServiceLink& link, const std::string& name, std::int32_t sampleIndex,
                       const MeasurementOutput& output) {
    StepResult result = Begin("sample");
    result.json["job"] = name;
    result.json["sampleIndex"] = sampleIndex;
    std::int32_t status = 0;
    ostrilan_measurements* measurements = nullptr;
    const ostrilan_result outcome =
        ostrilan_get_sample(link.Driver(), name.c_str(), sampleIndex, &measurements, &status);
    const MeasurementsAnswer answer(measurements);
    return FromMeasurements(link, std::move(result), "sample " + std::to_string(sampleIndex) + " of " + Quoted(name),
                            outcome, status, answer, output);
}

StepResult FetchLog(ServiceLink& link) {
    std::int32_t status = 0;
    char* text = nullptr;
    std::size_t size = 0;
    const ostrilan_result outcome = ostrilan_get_log(link.Driver(), &text, &size, &status);
    const TextAnswer answer(text);
    StepResult result = FromStatus(link, "log", "", outcome, status, "");
    // Tests the outcome and not result.ok, because a refused request still brings a log. That log
    // then goes into the JSON, while the readable text is filled on success only.
    if (outcome != OSTRILAN_OK) return result;
    // Built from pointer and size, so a zero byte inside the log doesn't cut it short.
    const std::string log(answer.get(), size);  // sent with any status
    result.json["log"] = log;
    if (result.ok) result.text = log;
    return result;
}

StepResult ShowMessage(ServiceLink& link, const std::string& utf8) {
    std::int32_t status = 0;
    const ostrilan_result outcome = ostrilan_show_message(link.Driver(), utf8.c_str(), &status);
    StepResult result = FromStatus(link, "message", "", outcome, status, "the service showed the message");
    result.json["text"] = utf8;
    return result;
}

StepResult Terminate(ServiceLink& link) {
    StepResult result = Begin("terminate");
    // This request yields no status, so it doesn't go through FromStatus and its JSON has no
    // "status" key. Success means only that the library reported the request as made, hence the
    // wording "asked".
    const ostrilan_result outcome = ostrilan_terminate(link.Driver());
    if (outcome != OSTRILAN_OK) {
        FailOn(result, "terminate", outcome, link.TimeoutMs());
    } else {
        result.text = "asked the service to end\n";
    }
    return result;
}

// Whatever the step had gathered is lost when it throws: the result is begun anew with just the
// command and the error. Exceptions not derived from std::exception pass through.
StepResult Guarded(const std::string& command, const std::function<StepResult()>& step) {
    try {
        return step();
    } catch (const std::exception& failure) {
        StepResult result = Begin(command);
        Fail(result, ExitRequestFailed, command + ": " + failure.what());
        return result;
    }
}

StepResult Linked(const std::string& command, ostrilan_result outcome, std::int32_t status, const std::string& address,
                  std::uint32_t timeoutMs) {
    StepResult result = Begin(command);
    if (!address.empty()) result.json["address"] = address;
    // The handshake's status means something only if the service answered; otherwise the key is
    // left out.
    if (outcome == OSTRILAN_OK) result.json["status"] = status;
    if (outcome == OSTRILAN_OK && status == 0) {
        result.text =
            "linked to the driver service" + (address.empty() ? "" : " (net-connect for " + address + ")") + "\n";
    } else if (outcome == OSTRILAN_OK) {
        Fail(result, ExitNoLink, command + ": the service refused the handshake: " + Refusal(status));
    } else if (outcome == OSTRILAN_TIMED_OUT || outcome == OSTRILAN_MALFORMED_ANSWER) {
        // These two keep the exit statuses and wording that FailOn gives them; the other failures
        // to link end in ExitNoLink.
        FailOn(result, command, outcome, timeoutMs);
    } else if (outcome == OSTRILAN_NOT_CONNECTED) {
        // Not left to FailOn, whose text for this outcome blames an earlier time-out. While
        // linking, it means that no service was reached in the first place.
        Fail(result, ExitNoLink,
             command +
                 ": no link to the driver service on 127.0.0.1:8889 (none answered, and ./OstrilanDriver.exe could "
                 "not be started)");
    } else {
        Fail(result, ExitNoLink, command + ": no link to the driver service: " + ostrilan_result_text(outcome));
    }
    return result;
}

}  // namespace OstrilanCli
