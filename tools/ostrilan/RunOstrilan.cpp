/*
 * Reads one ostrilan command line, does what it asks and returns the exit status. Options write
 * into one Settings object, and the chosen subcommand's callback only stores an action, which runs
 * once parsing has succeeded. An action that talks to the service makes its own ServiceLink,
 * starts the recording if one is wanted, links, and then runs no further step, one step or the
 * session's sequence. Each step yields a StepResult, from which output, error line and exit status
 * are taken. The actions hold references to locals of RunOstrilan and must not outlive that call.
 */
#include "RunOstrilan.h"

#include <OstrilanDriverAPI/ostrilan.h>
#include <CLI/CLI.hpp>

#include <functional>
#include <ostream>

#include "Commands.h"
#include "ErrorOutput.h"
#include "RecordingCommands.h"
#include "ServiceLink.h"
#include "TextConversion.h"

namespace OstrilanCli {
namespace {

// Four decimal numbers 0..255 separated by dots.
bool ParseAddress(const std::string& text, NetAddress& address) {
    unsigned values[4];
    char extra = 0;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &values[0], &values[1], &values[2], &values[3], &extra) != 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (values[i] > 255) return false;
        address[i] = static_cast<unsigned char>(values[i]);
    }
    return text.find_first_not_of("0123456789.") == std::string::npos;
}

// A CLI11 validator: an empty string accepts the value, anything else is the error text. The two
// checks below follow the same convention.
std::string CheckAddress(const std::string& text) {
    NetAddress address;
    return ParseAddress(text, address) ? std::string() : "'" + text + "' is no address of the form a.b.c.d";
}

// Only the success of the conversion counts; the decoded text is dropped.
std::string CheckUtf8(const std::string& text) {
    std::u32string decoded;
    return OstrilanTools::Utf8ToUtf32(text, decoded) ? std::string() : "the text is not valid UTF-8";
}

// Parses into a scratch axis; the option's own function parses the text again to keep the result.
std::string CheckWavelengths(const std::string& text) {
    SpectrumAxis axis;
    return ParseSpectrumAxis(text, axis) ? std::string()
                                         : "'" + text + "' is not START:STEP (two numbers in nm, the step above 0)";
}

// Shared by `measure` and `sample`, which bind the same two fields. CLI11 keeps references to
// them, so `output` must live until parsing is over.
void AddPictureOptions(CLI::App& command, MeasurementOutput& output) {
    command.add_option("--plot", output.plotFile, "Also write an SVG chart of the spectra to FILE")
        ->option_text("FILE");
    command
        .add_option("--save-images", output.imagesDirectory,
                    "Also write each angle's byte blocks and info values into DIR")
        ->option_text("DIR");
}

// One object serves all subcommands, so several options are bound to the same field. Its initial
// values are what an action sees for an option that was not given, unless RunOstrilan sets others
// before parsing.
struct Settings {
    bool json = false;
    bool verbose = false;
    std::uint32_t timeoutMs = NoTimeLimit;  ///< --timeout
    std::string recordPath;                 ///< --record; empty: none
    std::string netAddress;                 ///< empty: link with Connect
    // `name` is filled by the positional of add, run, delete, measure and sample, and by --job of
    // session. netConnectAddress is kept apart from netAddress because net-connect takes its
    // address as an argument of its own.
    std::string name, data, netConnectAddress;
    std::uint32_t parameter = 0;
    std::int32_t sampleIndex = 0;
    MeasurementOutput output;  ///< --wavelengths, --plot, --save-images
    // The words of `message` as typed, joined into `message` by that subcommand's callback.
    std::vector<std::string> words;
    // session
    std::string message = "ostrilan session finished \u2713";
    bool keepRunning = false;
};

using Step = std::function<StepResult(ServiceLink&)>;

int ExitStatusOf(const StepResult& result) { return result.ok ? ExitSuccess : result.failure; }

// Prints one step's results and its error line; returns its exit status.
int Emit(const StepResult& result, const Settings& settings, std::ostream& out, ErrorOutput& err) {
    // A failed step prints its result too, so a script gets a JSON document in either case.
    if (settings.json) {
        out << result.json.dump(2) << '\n';
    } else {
        out << result.text;
    }
    // Flushed before the error line, so that results come first when both streams end up in one
    // terminal.
    out.flush();
    if (!result.ok) err.Line(result.error);
    return ExitStatusOf(result);
}

// No address selects the plain connect handshake in ServiceLink::Link, an address the net-connect
// one.
std::optional<NetAddress> LinkAddress(const std::string& text) {
    if (text.empty()) return std::nullopt;
    NetAddress address;
    ParseAddress(text, address);  // checked by the option's validator
    return address;
}

// Links, with the document and exit status of a link that failed.
// With --record, the link is recorded from its handshake on; false (after
// one error line) when the file cannot be written.
bool StartRecording(ServiceLink& link, const Settings& settings, ErrorOutput& err) {
    // Has to be called before LinkStep, or the handshake would be missing from the file. Without
    // --record there is nothing to do, which counts as success.
    if (settings.recordPath.empty()) return true;
    if (ostrilan_start_recording(link.Driver(), settings.recordPath.c_str()) == OSTRILAN_OK) return true;
    err.Line("--record: cannot write " + settings.recordPath);
    return false;
}

StepResult LinkStep(ServiceLink& link, const std::string& address) {
    std::int32_t status = 0;
    const ostrilan_result outcome = link.Link(LinkAddress(address), status);
    // The step is named after the handshake really used, so `connect` with --net-address is
    // reported as net-connect.
    return Linked(address.empty() ? "connect" : "net-connect", outcome, status, address, link.TimeoutMs());
}

// Links first, then makes the one request of a subcommand.
int RunSingle(const std::string& command, const Step& step, const Settings& settings, std::ostream& out,
              ErrorOutput& err) {
    // The link lives until this function returns, so the network library's reports still reach
    // `err` while the step runs.
    ServiceLink link(err, settings.verbose, settings.timeoutMs);
    // A recording that cannot be started ends the command before anything is sent; only the error
    // line is written then, with no JSON document.
    if (!StartRecording(link, settings, err)) return ExitFileNotWritten;
    // The step is run only over a link that stands; a failed one is reported in the step's place
    // and sets the exit status.
    const StepResult linked = LinkStep(link, settings.netAddress);
    // With --json a script still gets one document on standard output.
    if (!linked.ok) return Emit(linked, settings, out, err);
    return Emit(Guarded(command, [&] { return step(link); }), settings, out, err);
}

// The address is a parameter because the two callers differ: `connect` passes the global
// --net-address, `net-connect` its own argument.
int RunLinkOnly(const std::string& address, const Settings& settings, std::ostream& out, ErrorOutput& err) {
    ServiceLink link(err, settings.verbose, settings.timeoutMs);
    if (!StartRecording(link, settings, err)) return ExitFileNotWritten;
    return Emit(LinkStep(link, address), settings, out, err);
}

// The whole sequence; after a failed step only terminate still runs, so
// that a service the session started does not stay behind.
int RunSession(const Settings& settings, std::ostream& out, ErrorOutput& err) {
    ServiceLink link(err, settings.verbose, settings.timeoutMs);
    if (!StartRecording(link, settings, err)) return ExitFileNotWritten;
    // The order matters: the job is added before it is run, and its results are fetched after
    // that. The lambdas refer to `settings`, which outlives the sequence. The loop below looks for
    // the name "terminate", so that string must stay the same in both places.
    std::vector<std::pair<std::string, Step>> sequence = {
        {"add", [&](ServiceLink& l) { return AddJob(l, settings.name, settings.data, settings.parameter); }},
        {"run", [&](ServiceLink& l) { return RunJob(l, settings.name); }},
        {"jobs", [&](ServiceLink& l) { return ListJobs(l); }},
        {"measure", [&](ServiceLink& l) { return FetchMeasure(l, settings.name, settings.output); }},
        {"sample",
         [&](ServiceLink& l) { return FetchSample(l, settings.name, settings.sampleIndex, settings.output); }},
        {"log", [&](ServiceLink& l) { return FetchLog(l); }},
        {"message", [&](ServiceLink& l) { return ShowMessage(l, settings.message); }},
    };
    // Comes last, since no later request could be answered once the service has ended.
    if (!settings.keepRunning) sequence.push_back({"terminate", [](ServiceLink& l) { return Terminate(l); }});

    // The tables of each step are written (and flushed) as soon as it ends,
    // so that a session interrupted in a long step keeps the lines of the
    // steps before it; the JSON document is one, written at the end.
    Json steps = Json::array();
    // Called once for each step that ran, the link included, so skipped steps do not appear in the
    // output. The heading is taken from the step's JSON, which must therefore hold a string under
    // "command".
    auto finished = [&](const StepResult& result) {
        steps.push_back(result.json);
        if (!settings.json) out << "== " << result.json["command"].get<std::string>() << '\n' << result.text;
        out.flush();
        if (!result.ok) err.Line("session: " + result.error);
    };
    // Starts out as the link's result, good or bad. While its `ok` is true it only means that
    // nothing has failed yet.
    StepResult firstFailure = LinkStep(link, settings.netAddress);
    finished(firstFailure);
    // Kept separately because firstFailure may later be replaced by a failed step, which must not
    // look like a link that never stood.
    const bool linked = firstFailure.ok;
    for (const auto& [command, step] : sequence) {
        if (!linked) break;
        // Taken before the step runs, so it tells whether an earlier step failed. If `measure`
        // fails, then sample, log and message are skipped, and terminate is still tried.
        const bool failed = !firstFailure.ok;
        if (failed && command != "terminate") continue;
        // After a time-out the link is gone, and terminate could not be sent.
        if (failed && !ostrilan_is_connected(link.Driver())) continue;
        // `step` is a structured binding, which a lambda could not capture directly before C++20,
        // hence the named reference.
        const StepResult result = Guarded(command, [&, &step = step] { return step(link); });
        finished(result);
        // Only the first failure is kept: when `run` fails and terminate fails after it, the exit
        // status is that of `run`.
        if (!result.ok && !failed) firstFailure = result;
    }
    // "ok" covers the session as a whole, while each entry of "steps" is one step's own document.
    // With a failed link the array holds that one entry.
    if (settings.json) out << Json{{"command", "session"}, {"ok", firstFailure.ok}, {"steps", steps}}.dump(2) << '\n';
    out.flush();
    return ExitStatusOf(firstFailure);
}

}  // namespace

int RunOstrilan(int argc, char** argv, std::ostream& out, std::ostream& err, bool errIsTerminal) {
    // Declared before the app and the action, which both keep references to it.
    Settings s;
    ErrorOutput errors(err, errIsTerminal);
    CLI::App app{
        "Command-line client of the driver service: each command links to the service on "
        "127.0.0.1:8889 (starting ./OstrilanDriver.exe when nobody answers) and makes its request.",
        "ostrilan"};
    // Exactly one subcommand; a line with none ends in the RequiredError handled below.
    app.require_subcommand(1);
    app.fallthrough();  // the global options may follow the subcommand
    // Replaces CLI11's own message, so that a usage error stays one line beginning with "ostrilan:
    // ".
    app.failure_message(
        [](const CLI::App*, const CLI::Error& e) { return std::string("ostrilan: ") + e.what() + " (see --help)\n"; });
    // The version of the library loaded, which may differ from the headers'.
    app.set_version_flag("--version", std::string("ostrilan ") + ostrilan_version());
    app.add_flag("--json", s.json, "Print the results as JSON");
    app.add_option("--net-address", s.netAddress, "Link with the net-connect handshake, handing on a.b.c.d")
        ->check(CheckAddress);
    app.add_flag("--verbose", s.verbose,
                 "Also show the network library's reports of the connection attempt and of a time-out");
    // Without the option timeoutMs stays at NoTimeLimit. The range shuts out 0 and the largest
    // 32-bit value.
    app.add_option("--timeout", s.timeoutMs,
                   "Give up a request (the connect handshake included) that gets no answer within MS milliseconds; "
                   "without it every request waits as long as the service takes")
        ->option_text("MS")
        ->check(CLI::Range(1u, 4294967294u));
    app.add_option("--record", s.recordPath,
                   "Record every frame of the link, its handshake included, into a new pcap FILE "
                   "(ostrilan recording show FILE lists it; OstrilanDriver.exe --replay FILE answers from it)")
        ->option_text("FILE");
    // The check runs before the function, so the parser's result can be ignored here. The axis
    // ends up in s.output, which is handed to FetchMeasure and FetchSample.
    app.add_option_function<std::string>(
           "--wavelengths", [&](const std::string& text) { ParseSpectrumAxis(text, s.output.axis); },
           "Label the 31 spectral values by wavelength: START:STEP in nm (400:10 gives 400 to 700 nm); "
           "by index 0..30 without it")
        ->check(CheckWavelengths);

    // Set by the chosen subcommand's callback and called after parse has returned. Requests
    // therefore start only when the whole line is known to be valid, and global options written
    // after the subcommand have been read.
    std::function<int()> action;
    auto single = [&](const std::string& command, const Step& step) {
        // `command` and `step` are copied because they are parameters that are gone when `single`
        // returns; everything else captured belongs to RunOstrilan and lives on until the action
        // has run.
        action = [&, command, step] { return RunSingle(command, step, s, out, errors); };
    };

    app.add_subcommand("connect", "Link to the service (Connect) and report it")->callback([&] {
        action = [&] { return RunLinkOnly(s.netAddress, s, out, errors); };
    });
    auto* netConnect = app.add_subcommand("net-connect", "Link with the net-connect handshake (NetConnect)");
    netConnect->add_option("address", s.netConnectAddress, "The four bytes handed on, as a.b.c.d")
        ->required()
        ->check(CheckAddress);
    // The inner lambda reads the address when the action runs, not when the callback does; the
    // same holds for the other subcommands' fields.
    netConnect->callback([&] { action = [&] { return RunLinkOnly(s.netConnectAddress, s, out, errors); }; });

    auto* add = app.add_subcommand("add", "Add a job (AddJob2)");
    add->add_option("name", s.name, "The job's name")->required();
    add->add_option("--data", s.data, "The job's data");
    add->add_option("--parameter", s.parameter, "The job's parameter (unsigned)");
    add->callback([&] { single("add", [&](ServiceLink& d) { return AddJob(d, s.name, s.data, s.parameter); }); });

    auto* run = app.add_subcommand("run", "Run (measure) a job and wait for it (DoJob)");
    run->add_option("name", s.name, "The job's name")->required();
    run->callback([&] { single("run", [&](ServiceLink& d) { return RunJob(d, s.name); }); });

    auto* remove = app.add_subcommand("delete", "Delete a job (DeleteJob)");
    remove->add_option("name", s.name, "The job's name")->required();
    remove->callback([&] { single("delete", [&](ServiceLink& d) { return DeleteJob(d, s.name); }); });

    app.add_subcommand("jobs", "List the jobs (GetJobs)")->callback([&] {
        single("jobs", [](ServiceLink& d) { return ListJobs(d); });
    });
    app.add_subcommand("cancel", "Cancel the measurement in progress (Cancel)")->callback([&] {
        single("cancel", [](ServiceLink& d) { return CancelMeasurement(d); });
    });

    auto* measure = app.add_subcommand("measure", "Fetch a job's measurements (GetMeasure)");
    measure->add_option("name", s.name, "The job's name")->required();
    // The same options are added to `sample`, but not to `session`, whose measure and sample steps
    // read the same s.output.
    AddPictureOptions(*measure, s.output);
    measure->callback([&] { single("measure", [&](ServiceLink& d) { return FetchMeasure(d, s.name, s.output); }); });

    auto* sample = app.add_subcommand("sample", "Fetch one sample of a job's measurements (GetSample)");
    sample->add_option("name", s.name, "The job's name")->required();
    sample->add_option("index", s.sampleIndex, "The sample's index")->required();
    AddPictureOptions(*sample, s.output);
    sample->callback(
        [&] { single("sample", [&](ServiceLink& d) { return FetchSample(d, s.name, s.sampleIndex, s.output); }); });

    app.add_subcommand("log", "Print the service's log (GetLog)")->callback([&] {
        single("log", [](ServiceLink& d) { return FetchLog(d); });
    });

    auto* message = app.add_subcommand("message", "Ask the service to show a message (ShowMessage)");
    message->add_option("text", s.words, "The message (UTF-8); several words are joined by spaces")->required();
    // Joins and checks the text while parsing is still going on, so that a bad one is a usage
    // error and no link is attempted. The words "hello" and "world" become "hello world".
    message->callback([&] {
        std::string text;
        for (const std::string& word : s.words) text += (text.empty() ? "" : " ") + word;
        const std::string problem = CheckUtf8(text);
        // ValidationError is a CLI::ParseError, so the handler around app.parse reports it and
        // returns ExitUsage.
        if (!problem.empty()) throw CLI::ValidationError("text", problem);
        s.message = text;
        single("message", [&](ServiceLink& d) { return ShowMessage(d, s.message); });
    });

    app.add_subcommand("terminate", "Ask the service to end (Terminate)")->callback([&] {
        single("terminate", [](ServiceLink& d) { return Terminate(d); });
    });

    auto* session = app.add_subcommand(
        "session", "Run connect, add, run, jobs, measure, sample, log, message and terminate in sequence");
    // Must be set before the options below, since capture_default_str copies the current value
    // into the help text.
    s.name = "demo";
    s.data = "blue metallic";
    s.parameter = 1;
    session->add_option("--job", s.name, "The job's name")->capture_default_str();
    session->add_option("--data", s.data, "The job's data")->capture_default_str();
    session->add_option("--parameter", s.parameter, "The job's parameter")->capture_default_str();
    session->add_option("--sample", s.sampleIndex, "The sample to fetch")->capture_default_str();
    // Checked as an option validator, because this message arrives as a single value and needs no
    // joining.
    session->add_option("--message", s.message, "The message to show")->capture_default_str()->check(CheckUtf8);
    session->add_flag("--no-terminate", s.keepRunning, "Leave the service running at the end");
    session->callback([&] { action = [&] { return RunSession(s, out, errors); }; });

    // Gets `action` and s.json by reference, so --json may still be read after this call. It
    // stands before the loop below so that `recording` gets the footer too.
    AddRecordingCommands(app, action, s.json, out, errors);

    // With a filter, get_subcommands returns the defined subcommands it accepts, here all of them;
    // without one it returns those found on the command line, which is what the error handler
    // below relies on.
    for (CLI::App* subcommand : app.get_subcommands([](CLI::App*) { return true; }))
        subcommand->footer(
            "The options of ostrilan itself (--json, --net-address, --record, --timeout, --verbose, --wavelengths) may "
            "follow "
            "too.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A word that names no subcommand is left over, and CLI11 would only
        // say that a subcommand is required.
        const std::vector<std::string> leftOver = app.remaining();
        // All three conditions are needed. `ostrilan add` without a name raises a RequiredError
        // too, but there `add` was recognised, so CLI11's own message is the right one.
        if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && !leftOver.empty() &&
            app.get_subcommands().empty()) {
            err << "ostrilan: unknown command '" << leftOver.front() << "' (see --help)\n";
            return ExitUsage;
        }
        // --help and --version end parsing with exit code 0; every other ending is a usage error.
        return app.exit(e, out, err) == 0 ? ExitSuccess : ExitUsage;
    }
    // Calling an empty std::function would throw, so a line that parsed without choosing an action
    // counts as a usage error.
    return action ? action() : ExitUsage;
}

}  // namespace OstrilanCli
