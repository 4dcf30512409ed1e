// The requests that ostrilan makes, one function per subcommand. Each makes
// its request on a linked driver and says how it went, as text and as JSON.
#pragma once

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include "Rendering.h"

#include <functional>
#include <string>

namespace OstrilanCli {

struct StepResult {
    bool ok = true;
    bool malformed = false;       ///< the service's answer could not be read
    bool fileNotWritten = false;  ///< a file of --plot or --save-images could not be written
    Json json;                    ///< the step's JSON document: "command", "ok" and its results
    std::string text;             ///< the readable form of the results
    std::string error;            ///< one line without "ostrilan: " when !ok
};

StepResult AddJob(OstrilanRemoteDriver& driver, const std::string& name, const std::string& data,
                  unsigned int parameter);
StepResult RunJob(OstrilanRemoteDriver& driver, const std::string& name);
StepResult DeleteJob(OstrilanRemoteDriver& driver, const std::string& name);
StepResult ListJobs(OstrilanRemoteDriver& driver);
StepResult CancelMeasurement(OstrilanRemoteDriver& driver);
/// How a measurement record is shown beyond the tables: the spectral axis,
/// and the files written beside the output (none when a path is empty).
struct MeasurementOutput {
    SpectrumAxis axis;
    std::string plotFile;         ///< --plot: the SVG chart of the spectra
    std::string imagesDirectory;  ///< --save-images: each angle's byte blocks and info
};

StepResult FetchMeasure(OstrilanRemoteDriver& driver, const std::string& name, const MeasurementOutput& output);
StepResult FetchSample(OstrilanRemoteDriver& driver, const std::string& name, int sampleIndex,
                       const MeasurementOutput& output);
StepResult FetchLog(OstrilanRemoteDriver& driver);
/// `utf8` must be well-formed UTF-8; it is sent as 32-bit characters.
StepResult ShowMessage(OstrilanRemoteDriver& driver, const std::string& utf8);
StepResult Terminate(OstrilanRemoteDriver& driver);

/// Runs `step`; an exception it throws becomes a failed result of `command`:
/// a ByteBufferException (an answer that could not be read) is marked
/// malformed.
StepResult Guarded(const std::string& command, const std::function<StepResult()>& step);

/// The result of linking (connect or net-connect, as `command` says).
StepResult Linked(const std::string& command, bool linked, const std::string& address);

}  // namespace OstrilanCli
