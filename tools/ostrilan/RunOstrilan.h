// The `ostrilan` command-line client of the driver service, as a function so
// that tests can run it in their own process: main() only calls it.
#pragma once

#include <iosfwd>

namespace OstrilanCli {

/// Exit statuses of RunOstrilan.
enum ExitStatus : int {
    ExitSuccess = 0,
    ExitRequestFailed = 1,    ///< the service refused a request or gave no result
    ExitUsage = 2,            ///< the command line is wrong
    ExitNoLink = 3,           ///< no link to the service could be made
    ExitMalformedAnswer = 4,  ///< an answer of the service could not be read
    ExitFileNotWritten = 5,   ///< a file of --plot, --save-images or --record could not be written
    ExitTimedOut = 6,         ///< a request got no answer within --timeout
    ExitInterrupted = 130,    ///< Ctrl-C ended `run` (the measurement was cancelled), as a shell counts SIGINT
};

/// Runs one ostrilan command line: results go to `out` (tables, or JSON with
/// --json), ostrilan's own errors to `err` as one line each, and so do the
/// network library's reports. `errIsTerminal` says whether `err` is a
/// terminal: then `run` draws its progress there while it waits (main asks
/// Terminal.h; a test may say either). Returns one of ExitStatus.
int RunOstrilan(int argc, char** argv, std::ostream& out, std::ostream& err, bool errIsTerminal = false);

}  // namespace OstrilanCli
