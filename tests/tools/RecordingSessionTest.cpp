// Recording a whole session against the simulated service that Connect
// starts, through the class and through the C interface: the file holds
// every frame in order, handshake included, each request paired with its
// answer, and reads back clean.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>
#include <OstrilanDriverAPI/ostrilan.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Network/Connection.h"
#include "Protocol/MessageIds.h"
#include "Recording/RecordingCheck.h"
#include "ScratchDirectory.h"
#include "TestPeer.h"

namespace {

const char* const Job = "recorded-job-with-a-name-longer-than-forty-bytes";

// Records a session into `path`, with recording started before the first
// connect and stopped before the terminate; true when every step succeeded.
using RecordedSession = std::function<bool(const std::string& path)>;

bool ClassSession(const std::string& path) {
    OstrilanRemoteDriver driver;
    bool ok = driver.StartRecording(path.c_str());
    ok = ok && driver.Connect();
    ok = ok && driver.AddJob2(Job, "samples=2", 3) == 0 && driver.DoJob(Job) == 0;
    std::vector<JobAdvancedInfo> jobs;
    ok = ok && driver.GetJobs(jobs) == 1;
    OstrilanMeasurementsFull measure;
    driver.GetMeasure(Job, measure);
    ok = ok && !measure.imagesByAngle.empty();
    std::string log;
    ok = ok && driver.GetLog(log) == 0;
    driver.StopRecording();
    driver.Terminate();
    return ok;
}

bool CSession(const std::string& path) {
    ostrilan_driver* driver = ostrilan_driver_new();
    std::int32_t status = -1;
    bool ok = ostrilan_start_recording(driver, path.c_str()) == OSTRILAN_OK;
    ok = ok && ostrilan_connect(driver, &status) == OSTRILAN_OK && status == 0;
    ok = ok && ostrilan_add_job(driver, Job, "samples=2", 3, &status) == OSTRILAN_OK && status == 0;
    ok = ok && ostrilan_do_job(driver, Job, &status) == OSTRILAN_OK && status == 0;
    ostrilan_job_list* jobs = nullptr;
    ok = ok && ostrilan_get_jobs(driver, &jobs, &status) == OSTRILAN_OK && jobs != nullptr;
    ostrilan_job_list_free(jobs);
    ostrilan_measurements* measure = nullptr;
    ok = ok && ostrilan_get_measure(driver, Job, &measure, &status) == OSTRILAN_OK && measure != nullptr;
    ostrilan_measurements_free(measure);
    char* log = nullptr;
    ok = ok && ostrilan_get_log(driver, &log, nullptr, &status) == OSTRILAN_OK;
    ostrilan_string_free(log);
    ok = ostrilan_stop_recording(driver) == OSTRILAN_OK && ok;
    ostrilan_terminate(driver);
    ostrilan_driver_free(driver);
    return ok;
}

struct RecordingCase {
    const char* name;
    RecordedSession session;
};

class RecordingSessionTest : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(RecordingSessionTest, AWholeSessionIsRecordedInOrderAndReadsBackClean) {
    ASSERT_TRUE(TestSupport::NobodyListensOn8889(std::chrono::seconds(2))) << "something already listens on 8889";
    TestSupport::ScratchDirectory scratch;
    scratch.AddDriverService();
    const std::string path = (scratch.Path() / "session.pcap").string();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(GetParam().session(path));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(TestSupport::NobodyListensOn8889(std::chrono::seconds(5)))
        << "the service still listens after terminate";

    const Recording::RecordingContents contents = Recording::ReadRecording(path);
    ASSERT_EQ(contents.error, "");
    EXPECT_FALSE(contents.cut) << contents.cutReason;
    EXPECT_EQ(Recording::CheckRecording(contents), std::vector<std::string>{});
    // Sent and received in turn, the handshake first; recording stopped
    // before the terminate, which is not in the file.
    const std::vector<std::uint64_t> types = {MessageId::Connect, MessageId::AddJob,     MessageId::DoJob,
                                              MessageId::GetJobs, MessageId::GetMeasure, MessageId::GetLog};
    ASSERT_EQ(contents.frames.size(), 2 * types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(contents.frames[2 * i].direction, Recording::Direction::Sent) << i;
        EXPECT_EQ(contents.frames[2 * i].type, types[i]) << i;
        EXPECT_EQ(contents.frames[2 * i + 1].direction, Recording::Direction::Received) << i;
        EXPECT_EQ(contents.frames[2 * i + 1].type, types[i]) << i;
    }
    const auto& addJob = contents.frames[2].payload;
    EXPECT_NE(std::string(addJob.begin(), addJob.end()).find(Job), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, RecordingSessionTest,
                         ::testing::Values(RecordingCase{"Class", ClassSession}, RecordingCase{"C", CSession}),
                         [](const ::testing::TestParamInfo<RecordingCase>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

TEST(RecordingSessionTest, AFileThatCannotBeWrittenRecordsNothing) {
    OstrilanRemoteDriver driver;
    EXPECT_FALSE(driver.StartRecording(nullptr));
    EXPECT_FALSE(driver.StartRecording("no-such-folder/at/all/session.pcap"));
    ostrilan_driver* c = ostrilan_driver_new();
    EXPECT_EQ(ostrilan_start_recording(c, "no-such-folder/at/all/session.pcap"), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_EQ(ostrilan_start_recording(c, nullptr), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_EQ(ostrilan_start_recording(nullptr, "x.pcap"), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_EQ(ostrilan_stop_recording(c), OSTRILAN_OK);
    ostrilan_driver_free(c);
}

}  // namespace
