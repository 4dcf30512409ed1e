// Many applications at once against one simulated service, started by the
// first Connect from the current directory: each client runs a whole session
// through the exported class on a thread of its own, and their measurements
// overlap.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Network/Connection.h"
#include "ScratchDirectory.h"
#include "TestPeer.h"

namespace {

constexpr int Clients = 8;
// Long enough that every client's DoJob has reached the service before the
// first of them completes, even on a loaded machine.
constexpr int MeasureMs = 1000;
constexpr int Samples = 2;

// Lets the clients go on together once all of them have arrived.
class StartLine {
public:
    explicit StartLine(int count) : waiting_(count) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0) all_.notify_all();
        all_.wait(lock, [this] { return waiting_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    int waiting_;
};

// One client's whole session; the text of the first step that went wrong,
// or empty. It reaches the start line whatever happens, so that no other
// client waits for it in vain.
std::string RunSession(int client, std::mutex& connecting, StartLine& startLine) {
    OstrilanRemoteDriver driver;
    bool linked = false;
    {
        // Connect installs the process-wide error handler: one at a time.
        std::lock_guard<std::mutex> lock(connecting);
        linked = driver.Connect();
    }
    const std::string job = "job-" + std::to_string(client);
    const int added =
        linked ? driver.AddJob2(job, "delay-ms=" + std::to_string(MeasureMs) + " samples=" + std::to_string(Samples),
                                static_cast<unsigned>(client))
               : -1;
    startLine.ArriveAndWait();
    if (!linked) return "Connect failed";
    if (added != 0) return "AddJob2 gave " + std::to_string(added);
    if (const int status = driver.DoJob(job); status != 0) return "DoJob gave " + std::to_string(status);

    std::vector<JobAdvancedInfo> jobs;
    driver.GetJobs(jobs);
    const auto own = std::find_if(jobs.begin(), jobs.end(), [&](const JobAdvancedInfo& j) { return j.name == job; });
    if (own == jobs.end()) return "GetJobs lacks " + job;
    if (own->unsignedValue != static_cast<unsigned>(client) || own->signedValue != 1 || !own->flag)
        return "GetJobs shows " + job + " with the wrong parameter, runs or results";

    OstrilanMeasurementsFull measure;
    driver.GetMeasure(job, measure);
    if (measure.measurementsByAngle.size() != 5 || measure.imagesByAngle.size() != 5)
        return "GetMeasure gave " + std::to_string(measure.measurementsByAngle.size()) + " angles";
    if (measure.measurementsByAngle.begin()->second.integer32 != Samples) return "GetMeasure is no mean of the samples";

    OstrilanMeasurementsFull sample;
    driver.GetSample(job, Samples - 1, sample);
    if (sample.imagesByAngle.empty() || sample.imagesByAngle.begin()->second.info.value7 != Samples - 1)
        return "GetSample gave no record of the last sample";
    if (sample.measurementsByAngle.begin()->second.spectrum[10] ==
        measure.measurementsByAngle.begin()->second.spectrum[10])
        return "GetSample gave the mean instead of one sample";

    std::string log;
    if (const int status = driver.GetLog(log); status != 0) return "GetLog gave " + std::to_string(status);
    if (log.find("measured job \"" + job + "\"") == std::string::npos) return "the log lacks the run of " + job;
    if (const int status =
            driver.ShowMessage(U"client " + std::u32string(1, static_cast<char32_t>(U'0' + client)) + U" done \u2713");
        status != 0)
        return "ShowMessage gave " + std::to_string(status);
    return "";
}

TEST(ConcurrentSessionsTest, EightClientsEachRunAWholeSessionAtOnce) {
    Network::SetErrorHandler(nullptr);
    ASSERT_TRUE(TestSupport::NobodyListensOn8889(std::chrono::seconds(2))) << "something already listens on 8889";
    TestSupport::ScratchDirectory scratch;
    scratch.AddDriverService();

    std::mutex connecting;
    StartLine startLine(Clients);
    std::vector<std::string> failures(Clients);
    std::vector<std::thread> threads;
    for (int client = 0; client < Clients; ++client)
        threads.emplace_back([&, client] { failures[client] = RunSession(client, connecting, startLine); });
    for (std::thread& thread : threads) thread.join();
    for (int client = 0; client < Clients; ++client) EXPECT_EQ(failures[client], "") << "client " << client;

    OstrilanRemoteDriver last;
    ASSERT_TRUE(last.Connect());
    std::string log;
    EXPECT_EQ(last.GetLog(log), 0);
    // Served at once: every measurement had begun before the first ended.
    const std::size_t firstEnd = log.find("measured job");
    for (int client = 0; client < Clients; ++client) {
        const std::size_t begun = log.find("measuring job \"job-" + std::to_string(client) + "\"");
        EXPECT_LT(begun, firstEnd) << "client " << client << "'s measurement began after another had ended\n" << log;
    }
    last.Terminate();
    EXPECT_TRUE(TestSupport::NobodyListensOn8889(std::chrono::seconds(5)))
        << "the service still listens after terminate";
}

}  // namespace
