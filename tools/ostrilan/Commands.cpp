#include "Commands.h"

#include "Rendering.h"
#include "ServiceStatus.h"
#include "TextConversion.h"

namespace OstrilanCli {
namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

StepResult Begin(const std::string& command) {
    StepResult result;
    result.json = {{"command", command}, {"ok", true}};
    return result;
}

// Names the simulated service's status codes; another service's codes are
// shown by number alone.
std::string Explain(int status) {
    if (status == NotConnected) return "the link to the service broke before the answer came";
    const char* description = DriverSimulation::DescribeStatus(status);
    return "the service answered status " + std::to_string(status) +
           (description != nullptr ? std::string(" (") + description + ")" : "");
}

void Fail(StepResult& result, const std::string& error) {
    result.ok = false;
    result.json["ok"] = false;
    result.json["error"] = error;
    result.error = error;
}

// The common shape of the requests that answer with a status alone.
StepResult FromStatus(const std::string& command, const std::string& subject, int status, const std::string& done) {
    StepResult result = Begin(command);
    result.json["status"] = status;
    if (status == 0) {
        result.text = done + "\n";
    } else {
        Fail(result, command + (subject.empty() ? "" : " " + subject) + ": " + Explain(status));
    }
    return result;
}

StepResult FromMeasurements(StepResult result, const std::string& what, const OstrilanMeasurementsFull& record) {
    // GetMeasure and GetSample report no status: a refused request leaves
    // the record as it was, and it started empty.
    if (record.measurementsByAngle.empty() && record.imagesByAngle.empty()) {
        Fail(result, what + ": no measurements came back (unknown job or sample, or not measured yet)");
        return result;
    }
    result.json.update(MeasurementsJson(record));
    result.text = what + "\n" + MeasurementsTable(record);
    return result;
}

}  // namespace

StepResult AddJob(OstrilanRemoteDriver& driver, const std::string& name, const std::string& data,
                  unsigned int parameter) {
    StepResult result =
        FromStatus("add", Quoted(name), driver.AddJob2(name, data, parameter), "added job " + Quoted(name));
    result.json["job"] = name;
    return result;
}

StepResult RunJob(OstrilanRemoteDriver& driver, const std::string& name) {
    StepResult result = FromStatus("run", Quoted(name), driver.DoJob(name), "measured job " + Quoted(name));
    result.json["job"] = name;
    return result;
}

StepResult DeleteJob(OstrilanRemoteDriver& driver, const std::string& name) {
    StepResult result = Begin("delete");
    result.json["job"] = name;
    const bool deleted = driver.DeleteJob(name);
    result.json["deleted"] = deleted;
    if (deleted) {
        result.text = "deleted job " + Quoted(name) + "\n";
    } else {
        Fail(result, "delete " + Quoted(name) + ": the service refused (unknown job, or being measured)");
    }
    return result;
}

StepResult ListJobs(OstrilanRemoteDriver& driver) {
    StepResult result = Begin("jobs");
    std::vector<JobAdvancedInfo> jobs;
    driver.GetJobs(jobs);  // 0 for a refusal as for an empty list: both show no job
    result.json["jobs"] = JobsJson(jobs);
    result.text = JobsTable(jobs);
    return result;
}

StepResult CancelMeasurement(OstrilanRemoteDriver& driver) {
    return FromStatus("cancel", "", driver.Cancel(), "cancelled the measurement in progress");
}

StepResult FetchMeasure(OstrilanRemoteDriver& driver, const std::string& name) {
    StepResult result = Begin("measure");
    result.json["job"] = name;
    OstrilanMeasurementsFull record;
    driver.GetMeasure(name, record);
    return FromMeasurements(std::move(result), "measure " + Quoted(name), record);
}

StepResult FetchSample(OstrilanRemoteDriver& driver, const std::string& name, int sampleIndex) {
    StepResult result = Begin("sample");
    result.json["job"] = name;
    result.json["sampleIndex"] = sampleIndex;
    OstrilanMeasurementsFull record;
    driver.GetSample(name, sampleIndex, record);
    return FromMeasurements(std::move(result), "sample " + std::to_string(sampleIndex) + " of " + Quoted(name), record);
}

StepResult FetchLog(OstrilanRemoteDriver& driver) {
    std::string log;
    const int status = driver.GetLog(log);
    StepResult result = FromStatus("log", "", status, "");
    result.json["log"] = log;
    if (result.ok) result.text = log;
    return result;
}

StepResult ShowMessage(OstrilanRemoteDriver& driver, const std::string& utf8) {
    std::u32string text;
    OstrilanTools::Utf8ToUtf32(utf8, text);  // checked by the caller
    StepResult result = FromStatus("message", "", driver.ShowMessage(text), "the service showed the message");
    result.json["text"] = utf8;
    return result;
}

StepResult Terminate(OstrilanRemoteDriver& driver) {
    driver.Terminate();
    StepResult result = Begin("terminate");
    result.text = "asked the service to end\n";
    return result;
}

StepResult Linked(const std::string& command, bool linked, const std::string& address) {
    StepResult result = Begin(command);
    if (!address.empty()) result.json["address"] = address;
    if (linked) {
        result.text =
            "linked to the driver service" + (address.empty() ? "" : " (net-connect for " + address + ")") + "\n";
    } else {
        Fail(result, command +
                         ": no link to the driver service on 127.0.0.1:8889 (none answered, and "
                         "./OstrilanDriver.exe could not be started or refused)");
    }
    return result;
}

}  // namespace OstrilanCli
