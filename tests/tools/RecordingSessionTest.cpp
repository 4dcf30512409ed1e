// Recording a whole session against the simulated service that Connect
// starts, through the class and through the C interface: the file holds
// every frame in order, handshake included, each request paired with its
// answer, and reads back clean. A session that starts recording after its
// connect is replayed by the service in this process and gets the same
// answers.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>
#include <OstrilanDriverAPI/ostrilan.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DriverService.h"
#include "Network/Connection.h"
#include "Protocol/MessageIds.h"
#include "Recording/RecordingCheck.h"
#include "ReplaySession.h"
#include "ScratchDirectory.h"
#include "TestPeer.h"

namespace {

// 48 plain ASCII bytes, so the test can look for the name directly in the recorded payload.
const char* const Job = "recorded-job-with-a-name-longer-than-forty-bytes";

// Records a session into `path`, with recording started before the first
// connect and stopped before the terminate; true when every step succeeded.
using RecordedSession = std::function<bool(const std::string& path)>;

// Each step runs only while the earlier ones succeeded, but stopping and terminating are outside
// that chain, so a failed session still closes its file and ends the service it started.
bool ClassSession(const std::string& path) {
    OstrilanRemoteDriver driver;
    bool ok = driver.StartRecording(path.c_str());
    ok = ok && driver.Connect();
    ok = ok && driver.AddJob2(Job, "samples=2", 3) == 0 && driver.DoJob(Job) == 0;
    std::vector<JobAdvancedInfo> jobs;
    ok = ok && driver.GetJobs(jobs) == 1;
    OstrilanMeasurementsFull measure;
    // Called outside the chain and its result is not used: whether images arrived is what decides
    // the step.
    driver.GetMeasure(Job, measure);
    ok = ok && !measure.imagesByAngle.empty();
    std::string log;
    ok = ok && driver.GetLog(log) == 0;
    // Has to come before Terminate, or the terminate request would be recorded too and the test's
    // frame count would no longer hold.
    driver.StopRecording();
    driver.Terminate();
    return ok;
}

// The same steps as ClassSession through the C interface. A call reports twice: the result says
// whether the call itself worked, and `status` carries the service's answer, so most steps test
// both.
bool CSession(const std::string& path) {
    ostrilan_driver* driver = ostrilan_driver_new();
    std::int32_t status = -1;
    bool ok = ostrilan_start_recording(driver, path.c_str()) == OSTRILAN_OK;
    ok = ok && ostrilan_connect(driver, &status) == OSTRILAN_OK && status == 0;
    ok = ok && ostrilan_add_job(driver, Job, "samples=2", 3, &status) == OSTRILAN_OK && status == 0;
    ok = ok && ostrilan_do_job(driver, Job, &status) == OSTRILAN_OK && status == 0;
    ostrilan_job_list* jobs = nullptr;
    ok = ok && ostrilan_get_jobs(driver, &jobs, &status) == OSTRILAN_OK && jobs != nullptr;
    // Runs even if an earlier failure skipped the call above; the pointer is then still the null
    // it was set to.
    ostrilan_job_list_free(jobs);
    ostrilan_measurements* measure = nullptr;
    ok = ok && ostrilan_get_measure(driver, Job, &measure, &status) == OSTRILAN_OK && measure != nullptr;
    ostrilan_measurements_free(measure);
    char* log = nullptr;
    ok = ok && ostrilan_get_log(driver, &log, nullptr, &status) == OSTRILAN_OK;
    ostrilan_string_free(log);
    // The call stands left of `&& ok` so that it runs even after a failed step. The other way
    // round, a false `ok` would skip it.
    ok = ostrilan_stop_recording(driver) == OSTRILAN_OK && ok;
    ostrilan_terminate(driver);
    ostrilan_driver_free(driver);
    return ok;
}

// One front end to test. The name becomes the suffix of the test's name, so it may hold only
// letters, digits and underscores.
struct RecordingCase {
    const char* name;
    RecordedSession session;
};

class RecordingSessionTest : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(RecordingSessionTest, AWholeSessionIsRecordedInOrderAndReadsBackClean) {
    // The session's Connect is meant to start its own service. With another one on the port, the
    // recording would show that service's answers instead.
    ASSERT_TRUE(TestSupport::NobodyListensOn8889(std::chrono::seconds(2))) << "something already listens on 8889";
    TestSupport::ScratchDirectory scratch;
    scratch.AddDriverService();
    const std::string path = (scratch.Path() / "session.pcap").string();
    testing::internal::CaptureStdout();
    // EXPECT rather than ASSERT, because a return from here would leave the capture of standard
    // output running.
    EXPECT_TRUE(GetParam().session(path));
    testing::internal::GetCapturedStdout();
    // Also clears the way for the next test, which needs the same port.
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
    // ASSERT, since the loop and the payload check below index into the frames: six types make 12
    // of them.
    ASSERT_EQ(contents.frames.size(), 2 * types.size());
    // Request i sits at 2i and its answer at 2i + 1, so GetMeasure, at i = 4, is expected in
    // frames 8 and 9.
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(contents.frames[2 * i].direction, Recording::Direction::Sent) << i;
        EXPECT_EQ(contents.frames[2 * i].type, types[i]) << i;
        EXPECT_EQ(contents.frames[2 * i + 1].direction, Recording::Direction::Received) << i;
        EXPECT_EQ(contents.frames[2 * i + 1].type, types[i]) << i;
    }
    // Index 2 is the AddJob request, right after the two frames of the handshake.
    const auto& addJob = contents.frames[2].payload;
    EXPECT_NE(std::string(addJob.begin(), addJob.end()).find(Job), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, RecordingSessionTest,
                         ::testing::Values(RecordingCase{"Class", ClassSession}, RecordingCase{"C", CSession}),
                         [](const ::testing::TestParamInfo<RecordingCase>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

// A session that links first and records only then, as an application
// records "the interesting part"; what it got, answer by answer.
using LateSession = std::function<std::vector<std::string>(const std::string& path)>;

// Shrinks a measurement to one comparable line: Digest(7, 2, 640) gives "2 angles, first 7, 640
// image bytes".
std::string Digest(std::int64_t integer64, std::size_t angles, std::size_t imageBytes) {
    return std::to_string(angles) + " angles, first " + std::to_string(integer64) + ", " + std::to_string(imageBytes) +
           " image bytes";
}

// Unlike ClassSession it never stops at a failure: each step adds its result as text, so a
// difference between two runs shows at the step where it arose. Connect comes before
// StartRecording, which keeps the handshake out of the file.
std::vector<std::string> LateClassSession(const std::string& path) {
    OstrilanRemoteDriver driver;
    std::vector<std::string> seen = {"connect " + std::to_string(driver.Connect())};
    seen.push_back("recording " + std::to_string(driver.StartRecording(path.c_str())));
    seen.push_back("add " + std::to_string(driver.AddJob2(Job, "samples=2", 3)));
    seen.push_back("run " + std::to_string(driver.DoJob(Job)));
    std::vector<JobAdvancedInfo> jobs;
    const int count = driver.GetJobs(jobs);
    seen.push_back("jobs " + std::to_string(count) + " " + (jobs.empty() ? "" : jobs[0].name));
    OstrilanMeasurementsFull measure;
    driver.GetMeasure(Job, measure);
    // The checks for empty maps keep begin() from being dereferenced when no measurement came; the
    // line then reads 0 for the missing values.
    seen.push_back(
        Digest(measure.measurementsByAngle.empty() ? 0 : measure.measurementsByAngle.begin()->second.integer64,
               measure.measurementsByAngle.size(),
               measure.imagesByAngle.empty() ? 0 : measure.imagesByAngle.begin()->second.bytes1.size()));
    std::string log;
    const int logStatus = driver.GetLog(log);
    seen.push_back("log " + std::to_string(logStatus) + " " + log);
    driver.StopRecording();
    driver.Terminate();
    return seen;
}

// The C counterpart of LateClassSession, with the same steps in the same order. Its texts differ
// from the class's, so a run can only be compared with another run of the same front end.
std::vector<std::string> LateCSession(const std::string& path) {
    ostrilan_driver* driver = ostrilan_driver_new();
    std::int32_t status = -1;
    // The result, then the status the call set.
    auto outcome = [&status](const char* step, ostrilan_result result) {
        return std::string(step) + " " + std::to_string(result) + " " + std::to_string(status);
    };
    std::vector<std::string> seen = {outcome("connect", ostrilan_connect(driver, &status))};
    seen.push_back("recording " + std::to_string(ostrilan_start_recording(driver, path.c_str())));
    seen.push_back(outcome("add", ostrilan_add_job(driver, Job, "samples=2", 3, &status)));
    seen.push_back(outcome("run", ostrilan_do_job(driver, Job, &status)));
    ostrilan_job_list* jobs = nullptr;
    seen.push_back(outcome("jobs", ostrilan_get_jobs(driver, &jobs, &status)));
    // A statement of its own, because `jobs` is set only by the call above. The name is copied
    // into the string before the list is freed.
    seen.back() += std::string(" ") + (jobs != nullptr && jobs->count > 0 ? jobs->jobs[0].name : "");
    ostrilan_job_list_free(jobs);
    ostrilan_measurements* measure = nullptr;
    // Neither result nor status is noted; a pointer that is still null is what marks the failure.
    ostrilan_get_measure(driver, Job, &measure, &status);
    seen.push_back(measure == nullptr ? std::string("no measurements")
                                      : Digest(measure->measurement_count > 0 ? measure->measurements[0].integer64 : 0,
                                               measure->measurement_count,
                                               measure->image_count > 0 ? measure->images[0].bytes1_size : 0));
    ostrilan_measurements_free(measure);
    char* log = nullptr;
    seen.push_back(outcome("log", ostrilan_get_log(driver, &log, nullptr, &status)));
    // Copied here, before the log is freed on the next line.
    seen.back() += std::string(" ") + (log != nullptr ? log : "");
    ostrilan_string_free(log);
    ostrilan_stop_recording(driver);
    ostrilan_terminate(driver);
    ostrilan_driver_free(driver);
    return seen;
}

// One front end, with the first entry its session must report. That entry differs because the
// class returns a bool and the C interface a result and a status.
struct LateCase {
    const char* name;
    LateSession session;
    const char* linked;  ///< what the session saw of a connect that succeeded
};

class LateRecordingTest : public ::testing::TestWithParam<LateCase> {};

// The recording holds no handshake; the replaying service answers the
// application's connect with status 0 all the same, and the rest as recorded.
TEST_P(LateRecordingTest, ARecordingStartedAfterConnectReplaysWithTheSameAnswers) {
    ASSERT_TRUE(TestSupport::NobodyListensOn8889(std::chrono::seconds(2))) << "something already listens on 8889";
    TestSupport::ScratchDirectory scratch;
    scratch.AddDriverService();
    testing::internal::CaptureStdout();
    const std::vector<std::string> recorded = GetParam().session("late.pcap");
    testing::internal::GetCapturedStdout();
    // The replaying service needs this port for its Listen below, so the first service must be
    // gone by now.
    ASSERT_TRUE(TestSupport::NobodyListensOn8889(std::chrono::seconds(5))) << "the service still listens";
    // Two sessions that both failed to connect could report the same things and pass the
    // comparison below, so the first must be known to have linked.
    ASSERT_EQ(recorded.front(), GetParam().linked);
    // The first frame being an AddJob proves that the connect was left out of the file.
    EXPECT_EQ(Recording::ReadRecording("late.pcap").frames.front().type, MessageId::AddJob);

    auto script = std::make_shared<DriverSimulation::ReplayScript>();
    std::string error;
    ASSERT_TRUE(DriverSimulation::LoadReplayScript("late.pcap", *script, error)) << error;
    DriverSimulation::ServiceOptions options;
    options.replay = script;  // misses close the link
    DriverSimulation::DriverService replay(options);
    // Listening starts before the thread and the session do, so the port is already taken by the
    // replay when the session connects.
    ASSERT_TRUE(replay.Listen());
    // Serves on its own thread because the session occupies this one. The thread refers to the
    // local `replay`, and a return before the join would end the process, so no ASSERT may stand
    // between here and the join.
    std::thread serving([&replay] { replay.Serve(); });
    testing::internal::CaptureStdout();
    // Records into another file, so the recording being replayed stays as it was.
    const std::vector<std::string> replayed = GetParam().session("again.pcap");
    testing::internal::GetCapturedStdout();
    replay.RequestStop();  // the session's terminate has stopped it, unless the session failed
    serving.join();
    EXPECT_EQ(replayed, recorded);
    // Equal answers alone would not show where the connect's status came from; this log line does.
    // It is read after the join, when the serving thread no longer writes to the log.
    EXPECT_NE(replay.Log().Text().find("sent a Connect request (8 bytes) that the recording does not hold; answered "
                                       "status 0"),
              std::string::npos)
        << replay.Log().Text();
}

// "connect 1" is the class's true turned into a number; "connect 0 0" is the C result followed by
// the status.
INSTANTIATE_TEST_SUITE_P(FrontEnds, LateRecordingTest,
                         ::testing::Values(LateCase{"Class", LateClassSession, "connect 1"},
                                           LateCase{"C", LateCSession, "connect 0 0"}),
                         [](const ::testing::TestParamInfo<LateCase>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

// A plain TEST beside the parameterized fixture of that name. The two don't clash, as the
// parameterized ones are registered under the FrontEnds prefix. It never connects, so it needs no
// service and no free port.
TEST(RecordingSessionTest, AFileThatCannotBeWrittenRecordsNothing) {
    OstrilanRemoteDriver driver;
    EXPECT_FALSE(driver.StartRecording(nullptr));
    EXPECT_FALSE(driver.StartRecording("no-such-folder/at/all/session.pcap"));
    ostrilan_driver* c = ostrilan_driver_new();
    // A path that can't be opened, a null path and a null driver give the same result code, so a
    // caller can't tell them apart by it.
    EXPECT_EQ(ostrilan_start_recording(c, "no-such-folder/at/all/session.pcap"), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_EQ(ostrilan_start_recording(c, nullptr), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_EQ(ostrilan_start_recording(nullptr, "x.pcap"), OSTRILAN_INVALID_ARGUMENT);
    // Stopping is no error when no recording was ever started, so a caller may stop without
    // keeping track.
    EXPECT_EQ(ostrilan_stop_recording(c), OSTRILAN_OK);
    ostrilan_driver_free(c);
}

}  // namespace
