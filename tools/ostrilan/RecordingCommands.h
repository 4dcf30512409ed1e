// `ostrilan recording show FILE` and `ostrilan recording check FILE`: a
// recording of a link, read back frame by frame. They need no service.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <iosfwd>

#include "ErrorOutput.h"

namespace OstrilanCli {

/// Exit statuses of the recording commands, beside RunOstrilan's.
enum RecordingExitStatus : int {
    ExitRecordingProblems = 7,    ///< check found problems in the recording
    ExitRecordingUnreadable = 8,  ///< the file cannot be read or is no recording
};

/// Adds the `recording` subcommand to `app`; when it is chosen, `action`
/// runs it. `json` is ostrilan's --json, read when the action runs.
void AddRecordingCommands(CLI::App& app, std::function<int()>& action, const bool& json, std::ostream& out,
                          ErrorOutput& err);

}  // namespace OstrilanCli
