// OstrilanDriver.exe: a simulated driver service, so that applications can be
// written and tested without the instrument. Started without arguments (as the
// library starts it) it listens on 127.0.0.1 port 8889 with the defaults
// below; the options are for manual use.
#include <OstrilanDriverAPI/ostrilan.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DriverService.h"
#include "Hooks/Diagnostics.h"

namespace {

// The network library's reports belong to the service's diagnostics.
void ReportOnStandardError(void*, const char* text, int code) {
    // Static, so that reports from different threads share one lock and each message is written
    // and flushed before the next begins.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "OstrilanDriver: network (code %d): %s\n", code, text);
    std::fflush(stderr);
}

// "WxH", or "N" for a square; "0" for records without images.
bool ParseImageSize(const std::string& text, DriverSimulation::ImageSize& size) {
    unsigned width = 0;
    unsigned height = 0;
    char separator = 0;
    char extra = 0;
    // The trailing %c is there to catch leftovers: "64x48" fills three fields, "64x48p" four and
    // "64x" only two, so just the first passes as a pair. Empty text gives EOF, which the checks
    // below turn down as well.
    const int fields = std::sscanf(text.c_str(), "%u%c%u%c", &width, &separator, &height, &extra);
    if (fields == 1)
        height = width;
    else if (fields != 3 || separator != 'x')
        return false;
    // Zero is accepted for both sides or neither, so "0" passes as 0 by 0 while "0x48" fails. A
    // "-1" that %u wraps to a huge value is stopped by the upper limit. `size` is written only
    // after this check.
    if (width > 8192 || height > 8192 || (width == 0) != (height == 0)) return false;
    size.width = width;
    size.height = height;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // CLI11 binds the options to these fields by reference, and capture_default_str reads their
    // present values for the help text. The defaults must therefore be in place before the options
    // are added, and the object must outlive the parse.
    DriverSimulation::ServiceOptions options;
    // Held as text because the parser only stores it; ParseImageSize turns it into numbers after
    // the parse, and the default takes the same path.
    std::string imageSize = "64x48";
    CLI::App app{"Simulated driver service for OstrilanDriverAPI applications. Listens on 127.0.0.1 only."};
    app.set_version_flag("--version", std::string("OstrilanDriver ") + ostrilan_version());
    app.add_option("--port", options.port, "TCP port to listen on (0: the system picks one)")->capture_default_str();
    app.add_option("--image-size", imageSize,
                   "Size of each per-angle image in pixels: WIDTHxHEIGHT, or N for N x N; 0 for no images")
        ->capture_default_str();
    app.add_option("--measure-delay-ms", options.jobDefaults.measureDelayMs,
                   "How long a measurement (DoJob) takes, unless the job's data says delay-ms=N")
        ->capture_default_str()
        ->check(CLI::Range(0u, DriverSimulation::MaxMeasureDelayMs));
    app.add_option("--samples", options.jobDefaults.samples,
                   "Samples per measurement, unless the job's data says samples=N")
        ->capture_default_str()
        ->check(CLI::Range(1, DriverSimulation::MaxSamples));
    app.add_option("--log-lines", options.logLimit, "Lines the service's log keeps")->capture_default_str();
    app.add_option("--max-links", options.maxLinks,
                   "Links served at once; a further link is accepted and closed at once")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{1}, std::size_t{100000}));
    app.add_option("--idle-timeout-ms", options.idleTimeoutMs,
                   "Close a link that sends nothing for this long, unless it waits for a measurement; 0: never")
        ->capture_default_str();
    app.add_option("--max-request-bytes", options.maxRequestBytes,
                   "Close a link that sends a request frame larger than this")
        ->capture_default_str()
        ->check(CLI::Range(64u, 0x7fffffffu));
    app.add_option("--kept-answer-bytes", options.keptAnswerBytes,
                   "Bytes of GetMeasure and GetSample answers kept for the jobs' last runs; 0: none")
        ->capture_default_str();
    // A vector, so that each repeated --fault adds an entry; the texts are turned into rules once
    // the parse is over.
    std::vector<std::string> faults;
    app.add_option("--fault", faults,
                   "REQUEST:MODE, repeatable: answer REQUEST (a request name such as get-measure, or any) with a "
                   "fault: silent, delay=MS, close, cut, garbage, status=N, wrong-id");
    std::string replay;
    std::string replayMiss = "close";
    bool replayTiming = false;
    app.add_option("--replay", replay,
                   "Answer every request with the answer that this recording (ostrilan recording show FILE) holds "
                   "for the same request, instead of simulating the instrument")
        ->option_text("FILE");
    app.add_flag("--replay-timing", replayTiming,
                 "With --replay: wait before each answer as long as the recording did");
    app.add_option("--replay-miss", replayMiss,
                   "With --replay, for a request the recording does not hold: close (the link) or status=N (answer "
                   "status N, with empty contents where the answer carries more)")
        ->capture_default_str();
    app.add_flag("--verbose", options.verbose, "Also write every log line to standard error");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version by throwing too, with exit code 0. app.exit prints
        // the text they ask for, whereas real usage errors get one line on standard error and exit
        // status 2.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::fprintf(stderr, "OstrilanDriver: %s (see --help)\n", e.what());
        return 2;
    }
    if (!ParseImageSize(imageSize, options.imageSize)) {
        std::fprintf(stderr, "OstrilanDriver: --image-size wants WIDTHxHEIGHT or N (at most 8192), not '%s'\n",
                     imageSize.c_str());
        return 2;
    }

    // Rules are appended in command-line order, and the first malformed one ends the program
    // before a service exists.
    for (const std::string& text : faults) {
        DriverSimulation::FaultRule rule;
        if (!DriverSimulation::ParseFaultRule(text, rule)) {
            std::fprintf(stderr, "OstrilanDriver: --fault wants REQUEST:MODE (see --help), not '%s'\n", text.c_str());
            return 2;
        }
        options.faults.push_back(rule);
    }

    // --replay-miss and --replay-timing take effect only in here. Without --replay their values
    // are ignored, and the text of --replay-miss isn't even parsed.
    if (!replay.empty()) {
        auto script = std::make_shared<DriverSimulation::ReplayScript>();
        std::string error;
        if (!DriverSimulation::ParseReplayMiss(replayMiss, script->miss)) {
            std::fprintf(stderr, "OstrilanDriver: --replay-miss wants close or status=N, not '%s'\n",
                         replayMiss.c_str());
            return 2;
        }
        if (!DriverSimulation::LoadReplayScript(replay, *script, error)) {
            std::fprintf(stderr, "OstrilanDriver: --replay: %s\n", error.c_str());
            return 2;
        }
        // The script's miss rule, contents and timing are complete before the options get hold of
        // it.
        script->timing = replayTiming;
        options.replay = script;
    }

    // Installed before the service is constructed, so that network errors during its construction
    // or start already reach standard error.
    Network::SetErrorHandler(&ReportOnStandardError);
    DriverSimulation::DriverService service(options);
    // Exit status 1 means that the service itself reported failure; 2 is kept for bad arguments
    // and an unusable recording.
    return service.Run() ? 0 : 1;
}
