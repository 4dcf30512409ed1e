#include "Commands.h"

#include "Pictures.h"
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

// The protocol gives no status but 0 a meaning; where the simulated service
// gives a code one, it is shown as that service's, since a real service may
// mean something else by it.
std::string Explain(int status) {
    if (status == NotConnected) return "the link to the service broke before the answer came";
    const char* description = DriverSimulation::DescribeStatus(status);
    return "the service answered status " + std::to_string(status) +
           (description != nullptr ? std::string(" (simulated service: ") + description + ")" : "");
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

// The files of --plot and --save-images; false, with the result failed, when
// one could not be written.
bool WriteFiles(StepResult& result, const std::string& what, const OstrilanMeasurementsFull& record,
                const MeasurementOutput& output) {
    if (!output.plotFile.empty()) {
        if (!WriteFile(output.plotFile, SpectraSvg(record, output.axis, what))) {
            Fail(result, what + ": cannot write the chart to " + output.plotFile);
            result.fileNotWritten = true;
            return false;
        }
        result.json["plot"] = output.plotFile;
        result.text += "wrote the chart of the spectra to " + output.plotFile + "\n";
    }
    if (!output.imagesDirectory.empty()) {
        std::vector<std::string> written;
        std::string error;
        const bool saved = SaveImages(record, output.imagesDirectory, written, error);
        result.json["imageFiles"] = written;
        if (!saved) {
            Fail(result, what + ": " + error);
            result.fileNotWritten = true;
            return false;
        }
        result.text += "wrote " + std::to_string(written.size()) + " image files to " + output.imagesDirectory + "\n";
    }
    return true;
}

StepResult FromMeasurements(StepResult result, const std::string& what, const OstrilanMeasurementsFull& record,
                            const MeasurementOutput& output) {
    // GetMeasure and GetSample report no status: a refused request leaves
    // the record as it was, and it started empty.
    if (record.measurementsByAngle.empty() && record.imagesByAngle.empty()) {
        Fail(result, what + ": no measurements came back (the service refused, or the link broke)");
        return result;
    }
    result.json.update(MeasurementsJson(record, output.axis));
    result.text = what + "\n" + MeasurementsTable(record, output.axis);
    WriteFiles(result, what, record, output);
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
        Fail(result, "delete " + Quoted(name) + ": the service refused, or the link broke");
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

StepResult FetchMeasure(OstrilanRemoteDriver& driver, const std::string& name, const MeasurementOutput& output) {
    StepResult result = Begin("measure");
    result.json["job"] = name;
    OstrilanMeasurementsFull record;
    driver.GetMeasure(name, record);
    return FromMeasurements(std::move(result), "measure " + Quoted(name), record, output);
}

StepResult FetchSample(OstrilanRemoteDriver& driver, const std::string& name, int sampleIndex,
                       const MeasurementOutput& output) {
    StepResult result = Begin("sample");
    result.json["job"] = name;
    result.json["sampleIndex"] = sampleIndex;
    OstrilanMeasurementsFull record;
    driver.GetSample(name, sampleIndex, record);
    return FromMeasurements(std::move(result), "sample " + std::to_string(sampleIndex) + " of " + Quoted(name), record,
                            output);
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

StepResult Guarded(const std::string& command, const std::function<StepResult()>& step) {
    try {
        return step();
    } catch (const std::exception& failure) {
        // Caught as the standard type: the library's exception is told apart
        // by its type information, which comes from the shared library.
        StepResult result = Begin(command);
        if (dynamic_cast<const ByteBufferException*>(&failure) != nullptr) {
            result.malformed = true;
            Fail(result, command + ": the service's answer could not be read (" + failure.what() + ")");
        } else {
            Fail(result, command + ": " + failure.what());
        }
        return result;
    }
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
