/*
 * Runs complete sessions through the exported driver class and checks both the answers and what
 * becomes of the caller's own containers. Each session sets up a scratch directory with a service
 * in it, connects, makes its requests, terminates the service and then waits until the port is
 * quiet, so that the next session does not meet the old service. The job name and data are shared
 * by the steps, which depend on their order: the job must be added and measured before its results
 * are taken, and deleted last.
 */
#include "WholeSession.h"

#include <gtest/gtest.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <string>
#include <thread>
#include <vector>

#include "ScratchDirectory.h"

namespace WholeSession {
namespace {

const std::string job = "a job whose name is longer than any small-string buffer";
// Two samples, so that TakeResults can ask for sample 1, the last one.
const std::string jobData = "samples=2 delay-ms=0 note=job data that no small-string buffer holds";

// Built anew on each call, so that a list handed to the library can later be compared with an
// untouched one.
std::vector<JobAdvancedInfo> OwnJobList() {
    return {{"the application's own first entry, longer than a small string", 1, 2, true},
            {"the application's own second entry, longer than a small string", 3, 4, false}};
}

// Requests that hand containers to the caller: the caller's old contents
// (long texts too) are replaced by the library's.
void TakeResults(OstrilanRemoteDriver& driver) {
    std::vector<JobAdvancedInfo> jobs = OwnJobList();
    ASSERT_EQ(driver.GetJobs(jobs), 1);
    EXPECT_EQ(jobs[0].name, job);
    // The 5 is the parameter that AgainstTheService gave to AddJob2.
    EXPECT_EQ(jobs[0].unsignedValue, 5u);

    std::string log(100, 'o');
    EXPECT_EQ(driver.GetLog(log), 0);
    EXPECT_NE(log.find("measured job \"" + job + "\""), std::string::npos) << log;

    OstrilanMeasurementsFull measure;
    measure.imagesByAngle[static_cast<SpectrumAngle>(15)].bytes1.assign(100, 1);
    driver.GetMeasure(job, measure);
    EXPECT_EQ(measure.measurementsByAngle.size(), 5u);
    ASSERT_EQ(measure.imagesByAngle.size(), 5u);
    EXPECT_FALSE(measure.imagesByAngle.begin()->second.bytes1.empty());

    OstrilanMeasurementsFull sample;
    driver.GetSample(job, 1, sample);
    ASSERT_FALSE(sample.imagesByAngle.empty());
    EXPECT_EQ(sample.imagesByAngle.begin()->second.info.value7, 1.0);  // names the sample
}

}  // namespace

bool NobodyListens(std::chrono::milliseconds patience) {
    // The time is looked at only after a probe, so even a patience of zero gets one attempt.
    const auto until = std::chrono::steady_clock::now() + patience;
    while (true) {
        {
            // Connect would start a service found in its directory, so each probe works from an
            // empty one. The inner scope drops the probe and the directory before the pause.
            TestSupport::ScratchDirectory empty;
            OstrilanRemoteDriver probe;
            if (!probe.Connect()) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void AgainstTheService(Steps steps) {
    // Declared before the driver, so it is destroyed after it.
    TestSupport::ScratchDirectory scratch;
    scratch.AddDriverService();
    OstrilanRemoteDriver driver;
    ASSERT_TRUE(driver.Connect());
    EXPECT_EQ(driver.AddJob2(job, jobData, 5), 0);
    EXPECT_EQ(driver.DoJob(job), 0);
    // A failed ASSERT in TakeResults returns only from there; the steps below still run and end
    // the service.
    if (steps == Steps::All) TakeResults(driver);
    EXPECT_EQ(driver.ShowMessage(U"a message to the user, longer than any small-string buffer \u2713"), 0);
    EXPECT_TRUE(driver.DeleteJob(job));
    EXPECT_FALSE(driver.DeleteJob(job));  // refused: the job is gone
    driver.Terminate();
    EXPECT_TRUE(NobodyListens(std::chrono::seconds(5))) << "the service still listens after terminate";
}

void AgainstARefusedJobList() {
    TestSupport::ScratchDirectory scratch;
    scratch.AddDriverService(OSTRILAN_REFUSING_SERVICE_PATH);
    OstrilanRemoteDriver driver;
    ASSERT_TRUE(driver.Connect());
    std::vector<JobAdvancedInfo> jobs = OwnJobList();
    EXPECT_EQ(driver.GetJobs(jobs), 0);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].name, OwnJobList()[0].name);
    EXPECT_EQ(jobs[1].name, OwnJobList()[1].name);
    driver.Terminate();
    EXPECT_TRUE(NobodyListens(std::chrono::seconds(5))) << "the stand-in still listens after terminate";
}

void EndAnyService() {
    TestSupport::ScratchDirectory empty;
    OstrilanRemoteDriver driver;
    if (driver.Connect()) driver.Terminate();
}

}  // namespace WholeSession
