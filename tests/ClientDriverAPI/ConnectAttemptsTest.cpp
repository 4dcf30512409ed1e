// A connect that finds nobody listening, through the class and the C
// interface: the attempts it makes, the service program it starts (none,
// one that never listens), why a start failed, and how long it takes with
// and without a time limit.
//
// An attempt that finds nobody on the loopback reports nothing, so the
// attempts are made visible: the connection object of an attempt gets no
// memory, and each attempt leaves that one report. The quiet looks for a
// started service allocate nothing and stay silent.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>
#include <OstrilanDriverAPI/ostrilan.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Hooks/Diagnostics.h"
#include "MemoryHooks.h"
#include "Network/Connection.h"
#include "ScratchDirectory.h"
#include "TestPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Report = std::pair<int, std::string>;

// The report of an attempt whose connection object got no memory.
const Report AttemptLine{Network::AllocationFailed, "Memory allocation failed. Can't allocate " +
                                                        std::to_string(sizeof(Network::Connection)) +
                                                        " bytes. Network library can work unstable"};

// Every report that reaches the C interface's handler, from any thread.
class CReports {
public:
    CReports() { ostrilan_set_report_handler(&Collect, this); }
    ~CReports() { ostrilan_set_report_handler(nullptr, nullptr); }
    std::vector<Report> Taken() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::move(reports_);
    }

private:
    static void Collect(void* context, int code, const char* text) {
        auto* self = static_cast<CReports*>(context);
        const std::lock_guard<std::mutex> lock(self->mutex_);
        self->reports_.emplace_back(code, text);
    }
    std::mutex mutex_;
    std::vector<Report> reports_;
};

// How often the program in the current directory was started.
int StartsLogged() {
    std::ifstream log("starts.log");
    int starts = 0;
    for (std::string line; std::getline(log, line);) ++starts;
    return starts;
}

std::string WhyStartFailed(const std::string& reason) {
    const std::filesystem::path tried = std::filesystem::current_path() / "OstrilanDriver.exe";
    return "could not start the driver service \"" + tried.u8string() + "\": " + reason;
}

std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

struct AttemptCase {
    const char* name;
    bool program;  // the program that never listens is in the current directory
    int attempts;
    int starts;
};

const AttemptCase AttemptCases[] = {
    {"no program: one attempt, at once", false, 1, 0},
    {"a program that never listens: an attempt, the start, a second of looking, one more", true, 2, 1},
};

class ConnectAttemptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Network::SetErrorHandler(nullptr);
        ASSERT_TRUE(TestSupport::NobodyListensOn8889(std::chrono::seconds(2))) << "something listens on 8889";
    }
};

TEST_F(ConnectAttemptsTest, TheClassPrintsTheLinesOfEachAttemptOnce) {
    for (const AttemptCase& c : AttemptCases) {
        TestSupport::ScratchDirectory scratch;
        if (c.program) scratch.AddDriverService(NEVER_LISTENING_SERVICE);
        Network::SetErrorHandler(nullptr);  // the class's handler is installed without a line
        OstrilanRemoteDriver driver;
        TestSupport::CountingMemory memory;
        memory.FailFrom(sizeof(Network::Connection));
        testing::internal::CaptureStdout();
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(driver.Connect()) << c.name;
        const std::chrono::milliseconds took = Since(start);
        const std::string printed = testing::internal::GetCapturedStdout();
        std::string expected;
        for (int i = 0; i < c.attempts; ++i) expected += AttemptLine.second + "\n";
        EXPECT_EQ(printed, expected) << c.name;
        EXPECT_EQ(StartsLogged(), c.starts) << c.name;
        // No start: no start-up second. A start without a time limit: the whole second.
        if (c.program)
            EXPECT_GE(took.count(), 990) << c.name;
        else
            EXPECT_LT(took.count(), 900) << c.name;
    }
}

TEST_F(ConnectAttemptsTest, TheCInterfaceReportsEachAttemptOnceAndWhyNoServiceStarted) {
    for (const AttemptCase& c : AttemptCases) {
        TestSupport::ScratchDirectory scratch;
        if (c.program) scratch.AddDriverService(NEVER_LISTENING_SERVICE);
        ostrilan_driver* driver = ostrilan_driver_new();
        ASSERT_NE(driver, nullptr);
        CReports reports;
        {
            TestSupport::CountingMemory memory;
            memory.FailFrom(sizeof(Network::Connection));
            EXPECT_EQ(ostrilan_connect(driver, nullptr), OSTRILAN_NOT_CONNECTED) << c.name;
        }
        std::vector<Report> expected(static_cast<std::size_t>(c.attempts), AttemptLine);
        if (!c.program)
            expected.emplace_back(OSTRILAN_REPORT_SERVICE_NOT_STARTED, WhyStartFailed(Network::GetSystemErrorText(2)));
        EXPECT_EQ(reports.Taken(), expected) << c.name;
        EXPECT_EQ(StartsLogged(), c.starts) << c.name;
        EXPECT_EQ(ostrilan_is_connected(driver), 0);
        ostrilan_driver_free(driver);
    }
}

TEST_F(ConnectAttemptsTest, AStartFailureNamesThePathAndTheSystemsReason) {
    // A file that is no program: the reason is another than for a missing one.
    TestSupport::ScratchDirectory scratch;
    std::ofstream("OstrilanDriver.exe") << "text, not a program\n";
    ostrilan_driver* driver = ostrilan_driver_new();
    CReports reports;
    EXPECT_EQ(ostrilan_connect(driver, nullptr), OSTRILAN_NOT_CONNECTED);
    const std::vector<Report> taken = reports.Taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].first, OSTRILAN_REPORT_SERVICE_NOT_STARTED);
    EXPECT_EQ(taken[0].second.rfind(WhyStartFailed(""), 0), 0u) << taken[0].second;
    EXPECT_GT(taken[0].second.size(), WhyStartFailed("").size()) << "no reason given";
    EXPECT_NE(taken[0].second, WhyStartFailed(Network::GetSystemErrorText(2)));
    ostrilan_driver_free(driver);
}

TEST_F(ConnectAttemptsTest, ATimeLimitBoundsTheWholeConnect) {
    // The limit covers the wait for a started service; the fault it guards
    // against took the whole start-up second (1,003 ms for 300 ms).
    constexpr std::uint32_t LimitMs = 300;
    constexpr int MarginMs = 400;
    TestSupport::ScratchDirectory scratch;
    scratch.AddDriverService(NEVER_LISTENING_SERVICE);

    ostrilan_driver* c = ostrilan_driver_new();
    ostrilan_set_timeout(c, LimitMs);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(ostrilan_connect(c, nullptr), OSTRILAN_TIMED_OUT);
    const std::chrono::milliseconds cTook = Since(start);
    EXPECT_LT(cTook.count(), LimitMs + MarginMs);
    ostrilan_driver_free(c);

    OstrilanRemoteDriver driver;
    driver.SetRequestTimeout(LimitMs);
    testing::internal::CaptureStdout();
    start = Clock::now();
    EXPECT_FALSE(driver.Connect());
    const std::chrono::milliseconds classTook = Since(start);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(classTook.count(), LimitMs + MarginMs);
    std::printf("a connect with a limit of %u ms took %lld ms (C), %lld ms (class)\n", LimitMs,
                static_cast<long long>(cTook.count()), static_cast<long long>(classTook.count()));
}

TEST_F(ConnectAttemptsTest, NoTimeLeftAfterTheFirstAttemptStartsNoService) {
    TestSupport::ScratchDirectory empty;  // a start would be reported as failed
    ostrilan_driver* driver = ostrilan_driver_new();
    ostrilan_set_timeout(driver, 0);
    CReports reports;
    EXPECT_EQ(ostrilan_connect(driver, nullptr), OSTRILAN_TIMED_OUT);
    EXPECT_EQ(reports.Taken(), (std::vector<Report>{{Network::RequestTimedOut,
                                                     "Connect found the driver service not listening within 0 ms"}}));
    ostrilan_driver_free(driver);
}

TEST_F(ConnectAttemptsTest, ConcurrentFirstConnectsStartOneServiceAndAttemptTwiceEach) {
    constexpr int Drivers = 4;
    TestSupport::ScratchDirectory scratch;
    scratch.AddDriverService(NEVER_LISTENING_SERVICE);
    std::vector<ostrilan_driver*> drivers;
    for (int i = 0; i < Drivers; ++i) drivers.push_back(ostrilan_driver_new());
    CReports reports;
    std::vector<ostrilan_result> results(Drivers, OSTRILAN_OK);
    {
        TestSupport::CountingMemory memory;
        memory.FailFrom(sizeof(Network::Connection));
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < Drivers; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < Drivers) std::this_thread::yield();
                results[static_cast<std::size_t>(i)] = ostrilan_connect(drivers[static_cast<std::size_t>(i)], nullptr);
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    for (const ostrilan_result result : results) EXPECT_EQ(result, OSTRILAN_NOT_CONNECTED);
    EXPECT_EQ(StartsLogged(), 1);
    EXPECT_EQ(reports.Taken(), std::vector<Report>(2 * Drivers, AttemptLine));
    for (ostrilan_driver* driver : drivers) ostrilan_driver_free(driver);
}

}  // namespace
