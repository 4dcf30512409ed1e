// The ostrilan client in this process, linked with the shared library as the
// program is, against the simulated service that its Connect starts from a
// scratch directory: the session, the JSON documents, the exit statuses and
// the error lines.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/Hooks.h>
#include <OstrilanDriverAPI/ostrilan.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RunOstrilan.h"
#include "ScratchDirectory.h"

namespace {

using OstrilanCli::ExitNoLink;
using OstrilanCli::ExitRequestFailed;
using OstrilanCli::ExitSuccess;
using OstrilanCli::ExitUsage;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome Ostrilan(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ostrilan");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    std::ostringstream out;
    std::ostringstream err;
    const int status = OstrilanCli::RunOstrilan(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// ostrilan's own errors and the library's reports: every line on standard
// error is one of its lines.
void ExpectOnlyOstrilanLines(const std::string& err) {
    for (const std::string& line : Lines(err)) EXPECT_EQ(line.rfind("ostrilan: ", 0), 0u) << line;
}

// From a directory without the service, `connect` finds nobody only when
// nothing listens on the port.
bool NobodyListens(std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (true) {
        {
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
        scratch.AddDriverService();
    }
    // A service that a failed test left running is asked to end, and no
    // test may leave anything listening.
    void TearDown() override {
        {
            TestSupport::ScratchDirectory empty;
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
        const std::size_t found = session.out.find(std::string("== ") + step + "\n", at);
        ASSERT_NE(found, std::string::npos) << "no step " << step << " after the earlier ones:\n" << session.out;
        at = found;
    }
    // Per angle: the 31 spectral values and the image sizes.
    for (const char* cell : {"angle       15      25      45      75     110", "400 nm", "700 nm", "3072 B",
                             "demo              1            1   yes"})
        EXPECT_NE(session.out.find(cell), std::string::npos) << cell << " missing from\n" << session.out;
    EXPECT_NE(session.out.find("measured job \"demo\""), std::string::npos) << "the log is printed";
    EXPECT_TRUE(NobodyListens(std::chrono::seconds(5))) << "terminate left the service listening";
}

TEST_F(OstrilanCliTest, TheJsonSessionIsOneDocumentHoldingEveryStep) {
    const std::string message = "Gr\u00fc\u00dfe \u2713";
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
    EXPECT_EQ(sample["imagesByAngle"][0]["info"][6], 3) << "value7 names the sample";
    EXPECT_NE(steps[6]["log"].get<std::string>().find("measured job \"j1\""), std::string::npos);
    EXPECT_EQ(steps[7]["text"], message);
}

// A failing allocator for large blocks: the answer to a measurement request
// cannot be received, and the library reports it.
void* RefuseLargeBlocks(std::uint64_t size) { return size >= 16 * 1024 ? nullptr : std::malloc(size); }
void* Allocate(std::uint64_t size) { return std::malloc(size); }
void Release(void* address) { std::free(address); }

TEST_F(OstrilanCliTest, TheLibrarysReportsGoToStandardErrorAndLeaveTheJsonWhole) {
    ASSERT_EQ(Ostrilan({"session", "--no-terminate"}).status, ExitSuccess);

    Network::SetMemoryFunctions(&RefuseLargeBlocks, &Release);
    const Outcome refused = Ostrilan({"--json", "measure", "demo"});
    Network::SetMemoryFunctions(&Allocate, &Release);

    EXPECT_EQ(refused.status, ExitRequestFailed);
    const auto document = nlohmann::json::parse(refused.out);
    EXPECT_EQ(document["ok"], false);
    EXPECT_NE(refused.err.find("ostrilan: network: "), std::string::npos) << refused.err;
    ExpectOnlyOstrilanLines(refused.err);

    const Outcome fetched = Ostrilan({"--json", "measure", "demo"});
    EXPECT_EQ(fetched.status, ExitSuccess) << fetched.err;
    EXPECT_EQ(nlohmann::json::parse(fetched.out)["measurementsByAngle"].size(), 5u);
}

TEST_F(OstrilanCliTest, TheExitStatusTellsSuccessFromFailureWithOneErrorLine) {
    const struct {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"bogus"}, ExitUsage},
        {{"sample", "demo", "x"}, ExitUsage},
        {{"message", "--net-address", "1.2.3", "hi"}, ExitUsage},
        {{"add", "demo", "--data", "samples=2"}, ExitSuccess},
        {{"add", "demo"}, ExitRequestFailed},      // the name is taken
        {{"measure", "demo"}, ExitRequestFailed},  // not measured yet
        {{"run", "demo"}, ExitSuccess},
        {{"sample", "demo", "2"}, ExitRequestFailed},  // two samples: 0 and 1
        {{"cancel"}, ExitRequestFailed},               // nothing in progress
        {{"delete", "demo"}, ExitSuccess},
        {{"delete", "demo"}, ExitRequestFailed},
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
            EXPECT_EQ(Lines(outcome.err).size(), 1u) << command << "\n" << outcome.err;
            ExpectOnlyOstrilanLines(outcome.err);
        }
    }
    ASSERT_TRUE(NobodyListens(std::chrono::seconds(5)));
    TestSupport::ScratchDirectory empty;  // no service to start
    const Outcome unlinked = Ostrilan({"--json", "jobs"});
    EXPECT_EQ(unlinked.status, ExitNoLink);
    EXPECT_EQ(nlohmann::json::parse(unlinked.out)["ok"], false);
    EXPECT_EQ(Lines(unlinked.err).size(), 1u) << unlinked.err;
}

TEST_F(OstrilanCliTest, EverySubcommandHasItsHelp) {
    for (const char* subcommand : {"connect", "net-connect", "add", "run", "delete", "jobs", "cancel", "measure",
                                   "sample", "log", "message", "terminate", "session"}) {
        const Outcome help = Ostrilan({subcommand, "--help"});
        EXPECT_EQ(help.status, ExitSuccess) << subcommand;
        EXPECT_NE(help.out.find(std::string("Usage: ostrilan ") + subcommand), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "") << subcommand;
    }
}

TEST_F(OstrilanCliTest, VersionNamesTheLoadedLibrary) {
    const Outcome version = Ostrilan({"--version"});
    EXPECT_EQ(version.status, ExitSuccess);
    EXPECT_EQ(version.out, std::string("ostrilan ") + OSTRILAN_VERSION_STRING + "\n");
}

}  // namespace
