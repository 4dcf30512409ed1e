// The ostrilan client in this process, linked with the shared library as the
// program is, against the simulated service that its Connect starts from a
// scratch directory: the session, the JSON documents, the exit statuses and
// the error lines.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/Hooks.h>
#include <OstrilanDriverAPI/ostrilan.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RunOstrilan.h"
#include "ScratchDirectory.h"

namespace {

using OstrilanCli::ExitFileNotWritten;
using OstrilanCli::ExitNoLink;
using OstrilanCli::ExitRequestFailed;
using OstrilanCli::ExitSuccess;
using OstrilanCli::ExitUsage;

// Drives the command-line client inside the test process and judges it by what a caller sees: exit
// status, standard output and standard error, gathered in this struct. The fixture puts the
// service into a scratch directory that is also the current one, so the first command that
// connects starts it there and later commands find it running. Jobs therefore persist from one
// command to the next within a test, and many checks depend on the commands before them. Each test
// begins and ends with the port free. JSON output is parsed, and charts go through a small XML
// check.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// `terminal`: whether standard error is to be taken for a terminal.
Outcome Ostrilan(std::vector<std::string> arguments, bool terminal = false) {
    // The program name has to be in place before the pointers are collected: the insertion moves
    // the strings and can reallocate the vector.
    arguments.insert(arguments.begin(), "ostrilan");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    std::ostringstream out;
    std::ostringstream err;
    const int status = OstrilanCli::RunOstrilan(static_cast<int>(argv.size()), argv.data(), out, err, terminal);
    return {status, out.str(), err.str()};
}

// getline yields no extra entry after a final newline, so the size of the result is the number of
// lines printed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// ostrilan's own errors and the library's reports: every line on standard
// error is one of its lines.
void ExpectOnlyOstrilanLines(const std::string& err) {
    // With a start position of 0, rfind can only match at the beginning of the line.
    for (const std::string& line : Lines(err)) EXPECT_EQ(line.rfind("ostrilan: ", 0), 0u) << line;
}

// From a directory without the service, `connect` finds nobody only when
// nothing listens on the port.
bool NobodyListens(std::chrono::milliseconds patience) {
    // The deadline is looked at after an attempt, so even a patience of 0 makes one. Repeating is
    // needed because a service that was told to end may hold the port a little longer.
    const auto until = std::chrono::steady_clock::now() + patience;
    while (true) {
        {
            // Lives only for the attempt; when it goes, the test's own scratch directory is the
            // current one again.
            TestSupport::ScratchDirectory empty;
            if (Ostrilan({"connect"}).status == ExitNoLink) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

class OstrilanCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NobodyListens(std::chrono::seconds(2))) << "something already listens on 8889";
        // Only after the check above: with the service in reach, a connect would start it instead
        // of finding nobody.
        scratch.AddDriverService();
    }
    // A service that a failed test left running is asked to end, and no
    // test may leave anything listening.
    void TearDown() override {
        {
            TestSupport::ScratchDirectory empty;
            // The outcome does not matter. Most tests have no service left to ask, and from an
            // empty directory the command cannot start a new one.
            Ostrilan({"terminate"});
        }
        EXPECT_TRUE(NobodyListens(std::chrono::seconds(5))) << "the service still listens";
    }

    TestSupport::ScratchDirectory scratch;
};

TEST_F(OstrilanCliTest, TheSessionMakesEveryRequestInTurnAndEndsTheService) {
    const Outcome session = Ostrilan({"session"});
    EXPECT_EQ(session.status, ExitSuccess) << session.err;
    EXPECT_EQ(session.err, "");
    std::size_t at = 0;
    for (const char* step : {"connect", "add", "run", "jobs", "measure", "sample", "log", "message", "terminate"}) {
        // Each search begins where the last step was found, so the headings must come in this
        // order and not merely be present.
        const std::size_t found = session.out.find(std::string("== ") + step + "\n", at);
        ASSERT_NE(found, std::string::npos) << "no step " << step << " after the earlier ones:\n" << session.out;
        at = found;
    }
    // Per angle: the 31 spectral values, by index, and the image sizes.
    for (const char* cell : {"angle      15      25      45      75     110", "\n0 ", "\n30 ", "3072 B",
                             "demo              1            1   yes"})
        EXPECT_NE(session.out.find(cell), std::string::npos) << cell << " missing from\n" << session.out;
    EXPECT_NE(session.out.find("measured job \"demo\""), std::string::npos) << "the log is printed";
    EXPECT_TRUE(NobodyListens(std::chrono::seconds(5))) << "terminate left the service listening";
}

// Standard output as a terminal sees it: what has been flushed, at each flush.
class FlushRecorder : public std::stringbuf {
public:
    // str() returns the whole text so far, so each entry contains the one before it.
    std::vector<std::string> flushed;

protected:
    // Called by the stream's flush. Text that is written but not flushed leaves no entry, which is
    // what the test is after.
    int sync() override {
        flushed.push_back(str());
        return 0;
    }
};

TEST_F(OstrilanCliTest, TheSessionFlushesEachStepsLinesWhenTheStepEnds) {
    // Interrupted during a long step, a session keeps the lines of the steps
    // before it: each step's lines are out before the next step begins.
    std::string arguments[] = {"ostrilan", "session", "--no-terminate"};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data()};
    FlushRecorder recorder;
    std::ostream out(&recorder);
    std::ostringstream err;
    ASSERT_EQ(OstrilanCli::RunOstrilan(3, argv, out, err, false), ExitSuccess) << err.str();
    const char* steps[] = {"connect", "add", "run", "jobs", "measure", "sample", "log", "message"};
    // Steps are looked at in pairs, so the last one, which has no successor, is not checked here.
    for (std::size_t i = 0; i + 1 < std::size(steps); ++i) {
        const std::string step = std::string("== ") + steps[i] + "\n";
        const std::string next = std::string("== ") + steps[i + 1] + "\n";
        EXPECT_TRUE(std::any_of(recorder.flushed.begin(), recorder.flushed.end(),
                                [&](const std::string& text) {
                                    // The proof is a snapshot that already holds this step's
                                    // heading and not yet the next one. If all output were flushed
                                    // at the end, every snapshot would hold both headings and the
                                    // test would fail.
                                    return text.find(step) != std::string::npos && text.find(next) == std::string::npos;
                                }))
            << "the lines of " << steps[i] << " were not flushed before " << steps[i + 1];
    }
}

TEST_F(OstrilanCliTest, ARecordedSessionChecksCleanAndABadFileIsRefused) {
    const Outcome session = Ostrilan({"--record", "session.pcap", "session"});
    EXPECT_EQ(session.status, ExitSuccess) << session.err;
    const Outcome check = Ostrilan({"recording", "check", "session.pcap"});
    EXPECT_EQ(check.status, ExitSuccess) << check.out << check.err;
    // The 17 frames are the whole exchange of a default session, so a change to the requests it
    // makes changes this number too.
    EXPECT_NE(check.out.find("17 frames, no problems"), std::string::npos) << check.out;
    // The folder does not exist, so the file cannot be created; the status must name that cause
    // and not a missing link.
    const Outcome refused = Ostrilan({"--record", "no-such-folder/session.pcap", "connect"});
    EXPECT_EQ(refused.status, ExitFileNotWritten);
    EXPECT_EQ(refused.err, "ostrilan: --record: cannot write no-such-folder/session.pcap\n");
}

TEST_F(OstrilanCliTest, TheJsonSessionIsOneDocumentHoldingEveryStep) {
    // Holds characters of two and three UTF-8 bytes, which have to survive the command line and
    // the JSON document unchanged.
    const std::string message = "Gr\u00fc\u00dfe \u2713";
    // Samples count from 0, so with samples=4 the index 3 is the last one available.
    const Outcome session =
        Ostrilan({"--json", "session", "--job", "j1", "--data", "samples=4", "--sample", "3", "--message", message});
    ASSERT_EQ(session.status, ExitSuccess) << session.err;
    const auto document = nlohmann::json::parse(session.out);  // throws on anything but one document
    EXPECT_EQ(document["command"], "session");
    EXPECT_EQ(document["ok"], true);
    std::vector<std::string> commands;
    for (const auto& step : document["steps"]) {
        commands.push_back(step["command"]);
        EXPECT_EQ(step["ok"], true) << step.dump();
    }
    const std::vector<std::string> expected = {"connect", "add", "run",     "jobs",     "measure",
                                               "sample",  "log", "message", "terminate"};
    ASSERT_EQ(commands, expected);
    const auto& steps = document["steps"];
    // signedValue is 1 and flag true because the session's run step has completed once before the
    // jobs are listed.
    EXPECT_EQ(steps[3]["jobs"],
              nlohmann::json::parse(R"([{"name":"j1","unsignedValue":1,"signedValue":1,"flag":true}])"));
    const auto& measure = steps[4];
    ASSERT_EQ(measure["measurementsByAngle"].size(), 5u);
    for (const auto& angle : measure["measurementsByAngle"]) {
        EXPECT_EQ(angle["spectrum"].size(), 31u);
        EXPECT_EQ(angle["integer32"], 4) << "the mean of the job's 4 samples";
    }
    ASSERT_EQ(measure["imagesByAngle"].size(), 5u);
    EXPECT_EQ(measure["imagesByAngle"][0]["bytes1Size"], 64 * 48);
    const auto& sample = steps[5];
    EXPECT_EQ(sample["sampleIndex"], 3);
    // info is an array that starts at 0, so value7 is its element 6.
    EXPECT_EQ(sample["imagesByAngle"][0]["info"][6], 3) << "value7 names the sample";
    EXPECT_NE(steps[6]["log"].get<std::string>().find("measured job \"j1\""), std::string::npos);
    EXPECT_EQ(steps[7]["text"], message);
}

// A failing allocator for large blocks: the answer to a measurement request
// cannot be received, and the library reports it.
void* RefuseLargeBlocks(std::uint64_t size) { return size >= 16 * 1024 ? nullptr : std::malloc(size); }
// Restores ordinary allocation after the refusing function. Both take their blocks from malloc and
// share Release, so a block given under one may be released under the other.
void* Allocate(std::uint64_t size) { return std::malloc(size); }
void Release(void* address) { std::free(address); }

TEST_F(OstrilanCliTest, TheLibrarysReportsGoToStandardErrorAndLeaveTheJsonWhole) {
    // Runs with ordinary memory and leaves the service up with a measured "demo", so the next
    // command can fail only in receiving the answer.
    ASSERT_EQ(Ostrilan({"session", "--no-terminate"}).status, ExitSuccess);

    // Blocks below 16384 bytes are still given, so connecting works. The measurement holds two
    // blocks of 3072 bytes for each of five angles, 30720 in all, which is over the limit.
    Network::SetMemoryFunctions(&RefuseLargeBlocks, &Release);
    const Outcome refused = Ostrilan({"--json", "measure", "demo"});
    // The functions apply to the whole process. They are put back before the first check, so a
    // failed assertion cannot leave the refusing one in place for later tests.
    Network::SetMemoryFunctions(&Allocate, &Release);

    EXPECT_EQ(refused.status, ExitRequestFailed);
    const auto document = nlohmann::json::parse(refused.out);
    EXPECT_EQ(document["ok"], false);
    EXPECT_NE(refused.err.find("ostrilan: network: "), std::string::npos) << refused.err;
    ExpectOnlyOstrilanLines(refused.err);

    // The failure was the client's alone: the service still has the record and gives it to the
    // next command.
    const Outcome fetched = Ostrilan({"--json", "measure", "demo"});
    EXPECT_EQ(fetched.status, ExitSuccess) << fetched.err;
    EXPECT_EQ(nlohmann::json::parse(fetched.out)["measurementsByAngle"].size(), 5u);
}

TEST_F(OstrilanCliTest, TheExitStatusTellsSuccessFromFailureWithOneErrorLine) {
    // A refusal names the service's status, which the C interface gives for
    // every request.
    const struct {
        // The rows run in order against one service and build on each other: "demo" is added,
        // refused as a duplicate, refused for lack of results, run, sampled and deleted. Moving a
        // row changes what it should expect.
        std::vector<std::string> arguments;
        int status;
        const char* says = "";
    } cases[] = {
        {{"bogus"}, ExitUsage},
        {{"sample", "demo", "x"}, ExitUsage},
        {{"message", "--net-address", "1.2.3", "hi"}, ExitUsage},
        {{"--timeout", "0", "jobs"}, ExitUsage},
        {{"add", "demo", "--data", "samples=2"}, ExitSuccess},
        {{"add", "demo"}, ExitRequestFailed, "add \"demo\": the service answered status "},  // the name is taken
        {{"measure", "demo"}, ExitRequestFailed, "measure \"demo\": the service answered status "},  // not run yet
        {{"run", "demo"}, ExitSuccess},
        {{"--timeout", "5000", "sample", "demo", "1"}, ExitSuccess},
        {{"sample", "demo", "2"}, ExitRequestFailed, "the service answered status "},  // two samples: 0 and 1
        {{"cancel"}, ExitRequestFailed, "cancel: the service answered status "},       // nothing in progress
        {{"--wavelengths", "400", "measure", "demo"}, ExitUsage},
        {{"--wavelengths", "400:0", "measure", "demo"}, ExitUsage},
        {{"--wavelengths", "400:10nm", "measure", "demo"}, ExitUsage},
        {{"measure", "demo", "--plot", "no-such-directory/spectra.svg"}, ExitFileNotWritten},
        {{"delete", "demo"}, ExitSuccess},
        {{"delete", "demo"}, ExitRequestFailed, "delete \"demo\": the service answered status "},
        {{"--json", "jobs"}, ExitSuccess},
        {{"terminate"}, ExitSuccess},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Ostrilan(c.arguments);
        std::string command;
        for (const std::string& argument : c.arguments) command += argument + " ";
        EXPECT_EQ(outcome.status, c.status) << command << "\n" << outcome.out << outcome.err;
        if (c.status == ExitSuccess) {
            EXPECT_EQ(outcome.err, "") << command;
        } else {
            // A failure has to print exactly one line, so a report by the library on top of the
            // command's own error would be noticed.
            EXPECT_EQ(Lines(outcome.err).size(), 1u) << command << "\n" << outcome.err;
            ExpectOnlyOstrilanLines(outcome.err);
            EXPECT_NE(outcome.err.find(c.says), std::string::npos) << command << "\n" << outcome.err;
        }
    }
    // The last row ended the service; until the port is free, the command below could still reach
    // it.
    ASSERT_TRUE(NobodyListens(std::chrono::seconds(5)));
    TestSupport::ScratchDirectory empty;  // no service to start
    const Outcome unlinked = Ostrilan({"--json", "jobs"});
    EXPECT_EQ(unlinked.status, ExitNoLink);
    // Even without a link the JSON output is a complete document, so a script can parse it before
    // it looks at the exit status.
    EXPECT_EQ(nlohmann::json::parse(unlinked.out)["ok"], false);
    EXPECT_EQ(Lines(unlinked.err).size(), 1u) << unlinked.err;
}

// On a terminal run draws how long it has waited, again and again over one
// line, and rubs the line out when the answer comes; anywhere else standard
// error stays empty.
TEST_F(OstrilanCliTest, RunShowsItsProgressOnATerminalOnly) {
    // Long enough for the progress to be drawn at least twice, which the comparison of times below
    // needs.
    ASSERT_EQ(Ostrilan({"add", "slow", "--data", "delay-ms=1200"}).status, ExitSuccess);
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "elsewhere");
        const Outcome run = Ostrilan({"run", "slow"}, terminal);
        ASSERT_EQ(run.status, ExitSuccess) << run.err;
        EXPECT_EQ(run.out, "measured job \"slow\"\n");
        if (!terminal) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(run.err.find('\n'), std::string::npos) << "the progress is no line of its own";
        // Each drawing starts with a carriage return, so it overwrites the one before it on the
        // same line.
        const std::string drawing = "\rostrilan: run \"slow\": waiting ";
        std::vector<double> seconds;
        // strtod stops at the first character that is not part of the number, so the unit after it
        // does no harm. Searching on from at + 1 finds the next drawing.
        for (std::size_t at = run.err.find(drawing); at != std::string::npos; at = run.err.find(drawing, at + 1))
            seconds.push_back(std::strtod(run.err.c_str() + at + drawing.size(), nullptr));
        ASSERT_GE(seconds.size(), 2u) << run.err;
        EXPECT_TRUE(std::is_sorted(seconds.begin(), seconds.end())) << run.err;
        EXPECT_GT(seconds.back(), seconds.front()) << run.err;
        // Last comes a carriage return, spaces over the whole line, and a
        // carriage return.
        ASSERT_GE(run.err.size(), 2u);
        EXPECT_EQ(run.err.back(), '\r');
        // The search starts one character before the final carriage return and so finds the one
        // that opens the blank. With 50 characters and that return at 29, the blank is the 19
        // characters from 30 to 48.
        const std::size_t erase = run.err.rfind('\r', run.err.size() - 2);
        const std::string blank = run.err.substr(erase + 1, run.err.size() - erase - 2);
        EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << run.err;
        // The 1 skips the drawing's own carriage return, so erase - lastDrawing is the width left
        // on the screen. A shorter blank would leave the tail of the text visible.
        const std::size_t lastDrawing = run.err.rfind(drawing) + 1;
        EXPECT_GE(blank.size(), erase - lastDrawing) << "the blank covers the last drawing";
    }
}

// Ctrl-C while `run` waits: the measurement is cancelled on the service over
// a second link, the run's own answer is taken, and the exit status is 130.
// The signal is raised on a thread of the test once the service measures;
// the client's handler only sets the flag that its watch looks at.
TEST_F(OstrilanCliTest, CtrlCDuringRunCancelsTheMeasurementAndExits130) {
    // A whole minute, so the measurement cannot complete by itself before the signal arrives.
    ASSERT_EQ(Ostrilan({"add", "slow", "--data", "delay-ms=60000"}).status, ExitSuccess);
    std::thread interrupter([] {
        // Asks for the log about every 10 ms, up to 1000 times, each over a link of its own while
        // the run waits on another. The signal must not come before the service measures, or there
        // would be nothing to cancel.
        for (int look = 0; look < 1000; ++look) {
            if (Ostrilan({"log"}).out.find("measuring job \"slow\"") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::raise(SIGINT);
    });
    const Outcome run = Ostrilan({"run", "slow"});
    // Joined before any check: leaving the test with a thread still joinable would end the whole
    // process.
    interrupter.join();
    // 130 follows the shell convention of 128 plus the signal's number, which is 2 for SIGINT.
    EXPECT_EQ(run.status, OstrilanCli::ExitInterrupted) << run.err;
    EXPECT_EQ(run.err,
              "ostrilan: run \"slow\": interrupted (Ctrl-C): the service cancelled the measurement; then the "
              "service answered status 6 (simulated service: the measurement was cancelled)\n");
    EXPECT_NE(Ostrilan({"log"}).out.find("measurement of job \"slow\" cancelled"), std::string::npos);
    const auto jobs = nlohmann::json::parse(Ostrilan({"--json", "jobs"}).out)["jobs"];
    // The cancelled run leaves the job in the list, ready to be run again.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["signedValue"], 0) << "a cancelled run does not count";
}

// A small check that `text` is well-formed XML: one root element, tags that
// nest and close, attribute values quoted, no stray '<' or '&' in text.
// Returns the names of the elements in document order, or an empty list with
// `problem` set.
std::vector<std::string> XmlElements(const std::string& text, std::string& problem) {
    // elements collects each opening tag in document order; open is the stack of those still
    // waiting for their closing tag.
    std::vector<std::string> elements, open;
    std::size_t at = 0;
    auto isName = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == '_';
    };
    while (at < text.size()) {
        if (text[at] == '&') {
            // Of "a&amp;b" this takes the "&amp;" from 1 to 5 and goes on at 6. Without a
            // semicolon the piece is empty and counts as a stray &. Other references, numeric ones
            // among them, are refused too, so a chart that starts to use them needs a new entry
            // here.
            const std::size_t end = text.find(';', at);
            const std::string entity = text.substr(at, end == std::string::npos ? 0 : end - at + 1);
            if (entity != "&amp;" && entity != "&lt;" && entity != "&gt;" && entity != "&quot;") {
                problem = "a stray & at " + std::to_string(at);
                return {};
            }
            at = end + 1;
            continue;
        }
        if (text[at] != '<') {
            // Only white space may stand before or after the root element.
            if (open.empty() && !std::isspace(static_cast<unsigned char>(text[at]))) {
                problem = "text outside the root at " + std::to_string(at);
                return {};
            }
            ++at;
            continue;
        }
        if (text.compare(at, 2, "<?") == 0) {
            at = text.find("?>", at);
            // A declaration is accepted only ahead of the first element.
            if (at == std::string::npos || !elements.empty()) break;
            at += 2;
            continue;
        }
        const bool closing = text.compare(at, 2, "</") == 0;
        std::size_t name = at + (closing ? 2 : 1), end = name;
        while (end < text.size() && isName(text[end])) ++end;
        const std::string tag = text.substr(name, end - name);
        // Comments and a DOCTYPE end up here, since '!' is no name character; the position left
        // inside the text then makes the check at the end report a problem.
        if (tag.empty()) break;
        if (closing) {
            // A closing tag must name the innermost open element, so "<g><path></g>" is refused:
            // "path" is still on top of the stack.
            if (open.empty() || open.back() != tag || text[end] != '>') break;
            open.pop_back();
            at = end + 1;
            continue;
        }
        // The stack is empty again although elements were seen, so the root has been closed
        // already.
        if (open.empty() && !elements.empty()) {
            problem = "a second root element " + tag;
            return {};
        }
        // Attributes: name="value", the value without '<'.
        while (true) {
            while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end]))) ++end;
            if (text.compare(end, 2, "/>") == 0 || text.compare(end, 1, ">") == 0) break;
            const std::size_t attribute = end;
            while (end < text.size() && isName(text[end])) ++end;
            if (end == attribute || text.compare(end, 2, "=\"") != 0) {
                problem = "a malformed attribute in <" + tag + ">";
                return {};
            }
            // end stands on the '=' here, so the value begins two characters on, after the opening
            // quote.
            const std::size_t close = text.find('"', end + 2);
            if (close == std::string::npos || text.substr(end + 2, close - end - 2).find('<') != std::string::npos) {
                problem = "an unclosed attribute in <" + tag + ">";
                return {};
            }
            end = close + 1;
        }
        elements.push_back(tag);
        // Text ending in "/>" has its '/' at end, so a self-closing element is recorded but never
        // waits for a closing tag.
        if (text[end] == '>') open.push_back(tag);
        at = text.find('>', end) + 1;
    }
    // Reached by the breaks above as well as by the normal end; a position short of the end, an
    // element left open or no element at all means failure.
    if (at < text.size() || !open.empty() || elements.empty()) {
        problem = "unbalanced or broken markup near " + std::to_string(at);
        return {};
    }
    return elements;
}

std::string ReadFile(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as they are, so the size of the result can be compared with the
    // file's. A file that cannot be opened reads as empty.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_F(OstrilanCliTest, TheChartIsAnSvgDocumentWithOneCurvePerAngle) {
    // The name uses characters that XML reserves; wherever the chart writes it unescaped, the
    // markup check below fails.
    ASSERT_EQ(Ostrilan({"add", "a&<b>", "--data", "samples=2"}).status, ExitSuccess);
    ASSERT_EQ(Ostrilan({"run", "a&<b>"}).status, ExitSuccess);
    for (const bool wavelengths : {false, true}) {
        SCOPED_TRACE(wavelengths ? "by wavelength" : "by index");
        std::vector<std::string> arguments = {"measure", "a&<b>", "--plot", "spectra.svg"};
        // The option gives the first wavelength and the step, so index 30 becomes 400 + 30 * 10 =
        // 700. The second pass writes over the file of the first.
        if (wavelengths) arguments.insert(arguments.end(), {"--wavelengths", "400:10"});
        const Outcome measured = Ostrilan(arguments);
        ASSERT_EQ(measured.status, ExitSuccess) << measured.err;
        // The table's rows are labelled as the axis is.
        EXPECT_NE(measured.out.find(wavelengths ? "\n700 nm " : "\n30 "), std::string::npos) << measured.out;
        EXPECT_EQ(measured.out.find(wavelengths ? "\n30 " : " nm "), std::string::npos) << measured.out;

        const std::string svg = ReadFile(scratch.Path() / "spectra.svg");
        std::string problem;
        const std::vector<std::string> elements = XmlElements(svg, problem);
        ASSERT_FALSE(elements.empty()) << problem << "\n" << svg;
        EXPECT_EQ(elements.front(), "svg");
        // Only the curves may be path elements; axes or grid lines drawn as paths would upset this
        // count.
        EXPECT_EQ(std::count(elements.begin(), elements.end(), "path"), 5) << "one curve per angle";
        for (const char* label : {">angle 15<", ">angle 110<", ">value<"})
            EXPECT_NE(svg.find(label), std::string::npos) << label;
        EXPECT_NE(svg.find(wavelengths ? ">wavelength (nm)<" : ">index<"), std::string::npos);
        EXPECT_NE(svg.find(wavelengths ? ">700<" : ">30<"), std::string::npos) << "the x axis ends at the last value";
    }
}

TEST_F(OstrilanCliTest, SavedImagesHoldTheBlocksAndTheirInfo) {
    ASSERT_EQ(Ostrilan({"session", "--no-terminate", "--data", "samples=3"}).status, ExitSuccess);
    const Outcome sampled = Ostrilan({"--json", "sample", "demo", "2", "--save-images", "images"});
    ASSERT_EQ(sampled.status, ExitSuccess) << sampled.err;
    const auto document = nlohmann::json::parse(sampled.out);
    // Three files per angle, two with bytes and one with JSON, so five angles make 15.
    EXPECT_EQ(document["imageFiles"].size(), 3 * document["imagesByAngle"].size());
    for (const auto& image : document["imagesByAngle"]) {
        const std::string stem = "angle-" + std::to_string(image["angle"].get<int>());
        const std::filesystem::path folder = scratch.Path() / "images";
        // The size announced in the command's own output has to match what was written to disk.
        EXPECT_EQ(ReadFile(folder / (stem + "-bytes1.bin")).size(), image["bytes1Size"]);
        EXPECT_EQ(ReadFile(folder / (stem + "-bytes2.bin")).size(), image["bytes2Size"]);
        const auto info = nlohmann::json::parse(ReadFile(folder / (stem + ".json")));
        EXPECT_EQ(info["angle"], image["angle"]);
        EXPECT_EQ(info["bytes1"], stem + "-bytes1.bin");
        // The file names the values value1 to value7, while the command's output lists them in an
        // array from 0, hence value - 1.
        for (int value = 1; value <= 7; ++value)
            EXPECT_EQ(info["info"]["value" + std::to_string(value)], image["info"][value - 1]) << stem << " " << value;
    }
}

TEST_F(OstrilanCliTest, EverySubcommandHasItsHelp) {
    for (const char* subcommand : {"connect", "net-connect", "add", "run", "delete", "jobs", "cancel", "measure",
                                   "sample", "log", "message", "terminate", "session"}) {
        // The arguments a subcommand normally needs are left out, as the job name for add, so help
        // has to be answered before they are checked.
        const Outcome help = Ostrilan({subcommand, "--help"});
        EXPECT_EQ(help.status, ExitSuccess) << subcommand;
        EXPECT_NE(help.out.find(std::string("Usage: ostrilan ") + subcommand), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "") << subcommand;
    }
}

TEST_F(OstrilanCliTest, VersionNamesTheLoadedLibrary) {
    const Outcome version = Ostrilan({"--version"});
    EXPECT_EQ(version.status, ExitSuccess);
    // The output must equal the version macro of the public header that this test was built with,
    // and nothing else may be printed.
    EXPECT_EQ(version.out, std::string("ostrilan ") + OSTRILAN_VERSION_STRING + "\n");
}

}  // namespace
