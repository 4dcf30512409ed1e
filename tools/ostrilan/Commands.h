// The requests that ostrilan makes, one function per subcommand. Each makes
// its request on a linked driver and says how it went, as text and as JSON.
#pragma once

#include <OstrilanDriverAPI/ostrilan.h>

#include <cstdint>
#include <functional>
#include <string>

#include "Rendering.h"
#include "RunOstrilan.h"
#include "ServiceLink.h"

namespace OstrilanCli {

struct StepResult {
    bool ok = true;
    ExitStatus failure = ExitSuccess;  ///< the exit status a failed step gives
    Json json;                         ///< the step's JSON document: "command", "ok" and its results
    std::string text;                  ///< the readable form of the results
    std::string error;                 ///< one line without "ostrilan: " when !ok
};

StepResult AddJob(ServiceLink& link, const std::string& name, const std::string& data, std::uint32_t parameter);
/// Shows its progress on a terminal while it waits for the measurement.
StepResult RunJob(ServiceLink& link, const std::string& name);
StepResult DeleteJob(ServiceLink& link, const std::string& name);
StepResult ListJobs(ServiceLink& link);
StepResult CancelMeasurement(ServiceLink& link);
/// How a measurement record is shown beyond the tables: the spectral axis,
/// and the files written beside the output (none when a path is empty).
struct MeasurementOutput {
    SpectrumAxis axis;
    std::string plotFile;         ///< --plot: the SVG chart of the spectra
    std::string imagesDirectory;  ///< --save-images: each angle's byte blocks and info
};

StepResult FetchMeasure(ServiceLink& link, const std::string& name, const MeasurementOutput& output);
StepResult FetchSample(ServiceLink& link, const std::string& name, std::int32_t sampleIndex,
                       const MeasurementOutput& output);
StepResult FetchLog(ServiceLink& link);
/// `utf8` must be well-formed UTF-8; it is sent as 32-bit characters.
StepResult ShowMessage(ServiceLink& link, const std::string& utf8);
StepResult Terminate(ServiceLink& link);

/// Runs `step`; an exception it throws (the client's own: no memory, a
/// file system failure) becomes a failed result of `command`.
StepResult Guarded(const std::string& command, const std::function<StepResult()>& step);

/// The result of linking (connect or net-connect, as `command` says):
/// `result` and the handshake's `status` as ServiceLink::Link gave them.
StepResult Linked(const std::string& command, ostrilan_result result, std::int32_t status, const std::string& address,
                  std::uint32_t timeoutMs);

}  // namespace OstrilanCli
