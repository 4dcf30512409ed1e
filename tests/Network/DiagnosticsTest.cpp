// The error handler, the report formatting, the memory and thread hooks.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/ostrilan.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Hooks/Diagnostics.h"
#include "Hooks/Memory.h"
#include "MemoryHooks.h"

namespace {

// The text is copied into a string, so a report can still be checked after the handler has
// returned, whatever happens to the caller's buffer.
struct Report {
    void* source;
    std::string text;
    int code;
};

// Each handler has its own list, which lets a test tell which of the two received a report.
std::vector<Report> firstReports;
std::vector<Report> secondReports;
void FirstHandler(void* source, const char* text, int code) { firstReports.push_back({source, text, code}); }
void SecondHandler(void* source, const char* text, int code) { secondReports.push_back({source, text, code}); }

class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Network::SetErrorHandler(&FirstHandler);
        firstReports.clear();
        secondReports.clear();
    }
    void TearDown() override { Network::SetErrorHandler(nullptr); }
};

// The warning about a replacement goes to the outgoing handler, with code 2 and no source, and the
// new one hears nothing of it. Later reports reach only the new handler.
TEST_F(DiagnosticsTest, ReplacingTheHandlerWarnsTheReplacedOne) {
    Network::SetErrorHandler(&SecondHandler);
    ASSERT_EQ(firstReports.size(), 1u);
    EXPECT_EQ(firstReports[0].code, 2);
    EXPECT_EQ(firstReports[0].source, nullptr);
    EXPECT_EQ(firstReports[0].text, "Error handler already set! Previous error handler will be overwritten");
    EXPECT_TRUE(secondReports.empty());

    // Only the address of this variable matters: it must arrive at the handler unchanged.
    int source = 0;
    Network::ReportError(&source, 6, "Connection::Send send return error");
    ASSERT_EQ(secondReports.size(), 1u);
    EXPECT_EQ(secondReports[0].source, &source);
}

TEST_F(DiagnosticsTest, NullHandlerInstallsTheSilentDefault) {
    Network::SetErrorHandler(nullptr);
    // The first handler may have been warned when null replaced it. Clearing now means that
    // anything found at the end came from the silent period or from the reinstallation.
    firstReports.clear();
    Network::ReportError(nullptr, 5, "nobody hears this");  // must not call through null
    Network::SetErrorHandler(&FirstHandler);
    EXPECT_TRUE(firstReports.empty());  // the silent default swallowed the code-2 warning too
}

TEST_F(DiagnosticsTest, ReportsAreFormattedAndCut) {
    const std::string longText(600, 'x');
    // The report functions are lambdas without captures, so they convert to plain function
    // pointers and the arguments are fixed inside each case.
    struct Case {
        const char* name;
        std::string (*report)();
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"unsigned 32-bit",
         [] {
             // The value is above 2147483647, so formatting it as a signed 32-bit number would
             // give -294967296.
             Network::ReportError(nullptr, 8, "type %u.", 4000000000u);
             return std::string();
         },
         "type 4000000000."},
        {"size_t",
         [] {
             // 1 shifted by 40 is 1099511627776, whose low 32 bits are all zero; a size cut to 32
             // bits would print as 0.
             Network::ReportError(nullptr, 8, "'%zu'", static_cast<std::size_t>(1) << 40);
             return std::string();
         },
         "'1099511627776'"},
        {"no placeholder",
         [] {
             Network::ReportError(nullptr, 9, "Connect: getaddrinfo failed");
             return std::string();
         },
         "Connect: getaddrinfo failed"},
    };
    for (const Case& c : cases) {
        firstReports.clear();
        c.report();
        ASSERT_EQ(firstReports.size(), 1u) << c.name;
        EXPECT_EQ(firstReports[0].text, c.expected) << c.name;
    }
    firstReports.clear();
    Network::ReportError(nullptr, 7, "%s", longText.c_str());
    ASSERT_EQ(firstReports.size(), 1u);
    // Of the 600 characters, 511 remain; with the terminating zero that makes 512 bytes. The code
    // is passed on unaffected by the cut.
    EXPECT_EQ(firstReports[0].text, std::string(511, 'x'));
    EXPECT_EQ(firstReports[0].code, 7);
}

// Every code the library reports has a name of its own, the same through the
// C interface; codes beside the range have none.
TEST(ErrorCodeNameTest, EveryReportedCodeHasItsOwnName) {
    std::set<std::string> names;
    // The loop needs the codes to be contiguous from the first to the last enumerator, since a gap
    // would yield a null name and stop the test.
    for (int code = Network::ErrorHandlerReplaced; code <= Network::RequestTimedOut; ++code) {
        const char* name = Network::ErrorCodeName(code);
        ASSERT_NE(name, nullptr) << code;
        // The second member of insert's result is false when the name is already in the set, which
        // exposes two codes sharing one name.
        EXPECT_TRUE(names.insert(name).second) << name << " names two codes";
        EXPECT_STREQ(ostrilan_report_code_name(code), name);
    }
    EXPECT_STREQ(Network::ErrorCodeName(Network::SendFailed), "SendFailed");
    EXPECT_STREQ(Network::ErrorCodeName(Network::RequestTimedOut), "RequestTimedOut");
    // The C interface's own code follows the library's.
    EXPECT_EQ(Network::ErrorCodeName(OSTRILAN_REPORT_SERVICE_NOT_STARTED), nullptr);
    EXPECT_STREQ(ostrilan_report_code_name(OSTRILAN_REPORT_SERVICE_NOT_STARTED), "ServiceNotStarted");
    // The set still holds every library name, so this insertion also shows that the C interface's
    // own name collides with none of them.
    EXPECT_TRUE(names.insert("ServiceNotStarted").second);
    for (const int code : {-1, 0, 1, 17, 0x01000000}) {
        EXPECT_EQ(Network::ErrorCodeName(code), nullptr) << code;
        EXPECT_EQ(ostrilan_report_code_name(code), nullptr) << code;
    }
}

// System messages can end in a line break, as those of Windows do, so both the line feed and the
// carriage return are looked for.
TEST_F(DiagnosticsTest, SystemErrorTextIsOneLine) {
    const std::string text = Network::GetSystemErrorText(2);  // "file not found" on every platform
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(DiagnosticsTest, RefusedAllocationReportsCode3WithTheSize) {
    TestSupport::CountingMemory memory;
    // Requests from 100000 bytes up are refused: 123456 fails and is reported, while the 16 bytes
    // asked for later still succeed.
    memory.FailFrom(100000);
    EXPECT_EQ(Network::Allocate(123456), nullptr);
    ASSERT_EQ(firstReports.size(), 1u);
    EXPECT_EQ(firstReports[0].code, 3);
    EXPECT_EQ(firstReports[0].source, nullptr);
    EXPECT_EQ(firstReports[0].text,
              "Memory allocation failed. Can't allocate 123456 bytes. Network library can work unstable");

    void* small = Network::Allocate(16);
    EXPECT_NE(small, nullptr);
    Network::Release(small);
    // The counts balance only if the refused request was not counted as an allocation, as nothing
    // was released for it.
    EXPECT_EQ(memory.Counters().allocations, memory.Counters().releases);
}

// Two null functions are passed while the counting pair is installed. One allocation and one
// release afterwards show which pair is in use.
TEST_F(DiagnosticsTest, APartialPairOfMemoryFunctionsIsRefused) {
    TestSupport::CountingMemory memory;
    Network::SetMemoryFunctions(nullptr, nullptr);
    void* block = Network::Allocate(8);
    Network::Release(block);
    EXPECT_EQ(memory.Counters().allocations, 1u);  // the counting pair stayed installed
    EXPECT_EQ(memory.Counters().releases, 1u);
}

std::atomic<int> threadRuns{0};
// Adding the argument instead of 1 shows that the pointer reached the thread: the total becomes 3,
// not merely nonzero.
unsigned CountRun(void* argument) {
    threadRuns.fetch_add(*static_cast<int*>(argument));
    return 0;
}
std::atomic<int> customStarts{0};
// It never runs the procedure and returns 0, which StartThread passes on to its caller as the sign
// that no thread was started.
std::uint64_t RefusingStarter(Network::ThreadProcedure, void*) {
    customStarts.fetch_add(1);
    return 0;
}

TEST_F(DiagnosticsTest, ThreadsStartThroughTheInstalledStarter) {
    static int increment = 3;  // outlives the threads that read it
    ASSERT_NE(Network::StartThread(&CountRun, &increment), 0u);
    // There is no handle to join, so the test polls for up to 500 times 10 ms, about five seconds,
    // and stops once the thread has added its value.
    for (int i = 0; i < 500 && threadRuns.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threadRuns.load(), 3);

    Network::SetThreadStarter(&RefusingStarter);
    EXPECT_EQ(Network::StartThread(&CountRun, &increment), 0u);
    EXPECT_EQ(customStarts.load(), 1);
    Network::SetThreadStarter(nullptr);  // back to the default
    EXPECT_NE(Network::StartThread(&CountRun, &increment), 0u);
    // The count staying at 1 shows that the last start bypassed the custom starter. That last
    // thread is not waited for, so its effect on threadRuns is not checked.
    EXPECT_EQ(customStarts.load(), 1);
}

}  // namespace
