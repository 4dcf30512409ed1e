// The requests that ostrilan makes, one function per subcommand. Each makes
// its request on a linked driver and says how it went, as text and as JSON.
#pragma once

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include "Rendering.h"

#include <string>

namespace OstrilanCli {

struct StepResult {
    bool ok = true;
    Json json;          ///< the step's JSON document: "command", "ok" and its results
    std::string text;   ///< the readable form of the results
    std::string error;  ///< one line without "ostrilan: " when !ok
};

StepResult AddJob(OstrilanRemoteDriver& driver, const std::string& name, const std::string& data,
                  unsigned int parameter);
StepResult RunJob(OstrilanRemoteDriver& driver, const std::string& name);
StepResult DeleteJob(OstrilanRemoteDriver& driver, const std::string& name);
StepResult ListJobs(OstrilanRemoteDriver& driver);
StepResult CancelMeasurement(OstrilanRemoteDriver& driver);
StepResult FetchMeasure(OstrilanRemoteDriver& driver, const std::string& name);
StepResult FetchSample(OstrilanRemoteDriver& driver, const std::string& name, int sampleIndex);
StepResult FetchLog(OstrilanRemoteDriver& driver);
/// `utf8` must be well-formed UTF-8; it is sent as 32-bit characters.
StepResult ShowMessage(OstrilanRemoteDriver& driver, const std::string& utf8);
StepResult Terminate(OstrilanRemoteDriver& driver);

/// The result of linking (connect or net-connect, as `command` says).
StepResult Linked(const std::string& command, bool linked, const std::string& address);

}  // namespace OstrilanCli
