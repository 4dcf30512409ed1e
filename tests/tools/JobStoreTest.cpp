// The simulated instrument's job list and the settings a job's data carries.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "JobSettings.h"
#include "JobStore.h"

namespace {

using namespace DriverSimulation;

// Checks how a job's free text is parsed into settings and how the store carries a job through its
// life. Settings go in with Add; BeginMeasuring fills the caller's Job with them and marks the
// stored job busy, and EndMeasuring either counts the run or discards it. A completed run has an
// id, and the answer frames kept for later requests belong to that id and share one byte budget.
// Order matters: a run must be begun before it is ended, and completed before Results or Keep have
// a record to work with.
TEST(JobSettingsTest, ReadsItsTokensAndLeavesTheRestAsText) {
    // Neither 250 nor 4 occurs in the data strings below, so reading one of them back shows that
    // the default was kept.
    const JobSettings defaults{250, 4, {}};
    const struct {
        const char* data;
        std::uint32_t delayMs;
        int samples;
    } cases[] = {
        {"", 250, 4},
        {"blue metallic", 250, 4},
        {"delay-ms=0", 0, 4},
        {"samples=1;delay-ms=600000", 600000, 1},
        {"red\tsamples=100\nfine", 250, 100},
        {"color=red other-delay-ms=9", 250, 4},  // only whole tokens that start with a setting's key
    };
    for (const auto& c : cases) {
        JobSettings settings;
        ASSERT_TRUE(ParseJobSettings(c.data, defaults, settings)) << c.data;
        EXPECT_EQ(settings.measureDelayMs, c.delayMs) << c.data;
        EXPECT_EQ(settings.samples, c.samples) << c.data;
    }
}

TEST(JobSettingsTest, RefusesValuesOutsideTheirRange) {
    for (const char* data :
         {"delay-ms=", "delay-ms=-1", "delay-ms=600001", "delay-ms=1e3", "delay-ms=99999999999", "samples=0",
          "samples=101", "samples=two", "ok samples=3x", "fault=get-log:cut", "fault=do-job", "fault=do-job:slow",
          "fault=do-job:delay=600001", "fault=do-job:status=x", "fault=terminate:close"}) {
        // The 7s are marks: a refused parse must leave the caller's settings untouched, even where
        // an earlier token such as "ok" was acceptable.
        JobSettings settings{7, 7, {}};
        EXPECT_FALSE(ParseJobSettings(data, JobSettings{}, settings)) << data;
        EXPECT_EQ(settings.measureDelayMs, 7u) << data;
        EXPECT_EQ(settings.samples, 7) << data;
    }
}

TEST(JobSettingsTest, ReadsTheFaultsOfTheRequestsNamingTheJob) {
    JobSettings settings;
    // Blanks and semicolons both separate tokens, and the three rules keep their order. A do-job
    // request therefore meets any:status=-3 before its own delay=20.
    ASSERT_TRUE(ParseJobSettings("blue fault=get-measure:cut;fault=any:status=-3 fault=do-job:delay=20", {}, settings));
    EXPECT_EQ(FindFault(settings.faults, "get-measure").mode, FaultMode::Cut);
    EXPECT_EQ(FindFault(settings.faults, "delete-job").mode, FaultMode::Status) << "any matches every request";
    EXPECT_EQ(FindFault(settings.faults, "delete-job").status, -3);
    EXPECT_EQ(FindFault(settings.faults, "do-job").mode, FaultMode::Status) << "the first rule that matches wins";
}

TEST(JobStoreTest, AddsListsAndDeletesInOrder) {
    JobStore store;
    EXPECT_EQ(store.Add("b", "data", 7, {}), StatusOk);
    EXPECT_EQ(store.Add("a", "", 0, {}), StatusOk);
    // The refused Add brings other values for "b"; the 7 read back below shows that the stored job
    // was not overwritten.
    EXPECT_EQ(store.Add("b", "other", 1, {}), StatusJobExists);
    EXPECT_EQ(store.Add("", "", 0, {}), StatusInvalidJobName);
    auto list = store.List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "b");
    EXPECT_EQ(list[0].unsignedValue, 7u);
    EXPECT_EQ(list[1].name, "a");
    EXPECT_EQ(store.Delete("b"), StatusOk);
    EXPECT_EQ(store.Delete("b"), StatusUnknownJob);
    list = store.List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "a");
}

TEST(JobStoreTest, AMeasurementCountsOnlyWhenItCompletes) {
    JobStore store;
    ASSERT_EQ(store.Add("j", "d", 3, JobSettings{0, 5, {}}), StatusOk);
    Job job;
    EXPECT_EQ(store.Results("j", job), StatusNoResults);
    EXPECT_EQ(store.Results("other", job), StatusUnknownJob);
    EXPECT_EQ(store.BeginMeasuring("other", job), StatusUnknownJob);

    ASSERT_EQ(store.BeginMeasuring("j", job), StatusOk);
    EXPECT_EQ(job.settings.samples, 5);
    // Between Begin and End the job is busy: it can be neither measured a second time nor deleted.
    EXPECT_EQ(store.BeginMeasuring("j", job), StatusBusy);
    EXPECT_EQ(store.Delete("j"), StatusBusy);
    // Ending a cancelled run still releases the job; otherwise the next BeginMeasuring would
    // answer StatusBusy.
    store.EndMeasuring("j", false, 5);  // cancelled: no run, no results
    EXPECT_EQ(store.List()[0].signedValue, 0);
    EXPECT_FALSE(store.List()[0].flag);

    ASSERT_EQ(store.BeginMeasuring("j", job), StatusOk);
    store.EndMeasuring("j", true, 5);
    ASSERT_EQ(store.Results("j", job), StatusOk);
    EXPECT_EQ(job.samplesMeasured, 5);
    EXPECT_EQ(job.data, "d");
    // In the list, unsignedValue is the number given to Add, signedValue counts the completed runs
    // and flag tells whether there are results. The cancelled run is not in the count, hence 1 and
    // not 2.
    const JobAdvancedInfo info = store.List()[0];
    EXPECT_EQ(info.unsignedValue, 3u);
    EXPECT_EQ(info.signedValue, 1);
    EXPECT_TRUE(info.flag);
    EXPECT_EQ(store.Delete("j"), StatusOk);
}

TEST(JobStoreTest, ConcurrentAddsOfOneNameLetExactlyOneThrough) {
    JobStore store;
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 200; ++round) {
                // Nothing deletes "shared", so of the 16 * 200 = 3200 attempts a single one may
                // succeed.
                if (store.Add("shared", "", 0, {}) == StatusOk) ++added;
                // The second dash keeps the names apart: thread 1 in round 12 and thread 11 in
                // round 2 would otherwise both make "own-112". The list must end with 3200 own
                // names and the shared one, 3201 jobs.
                store.Add("own-" + std::to_string(i) + "-" + std::to_string(round), "", 0, {});
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(store.List().size(), 1u + 16 * 200);
}

// The answers kept for a job's runs: a store with one job of that name, and
// frames of a given size to keep for it.
class KeptAnswersTest : public ::testing::Test {
protected:
    explicit KeptAnswersTest(std::size_t budget = DefaultKeptAnswerBytes) : store(budget) {}

    /// Completes a run of `name` with `samples` (adding the job first if
    /// need be) and returns the id of its record.
    std::uint64_t Run(const std::string& name, int samples = 3) {
        // The answer is ignored on purpose: for a job that exists the Add is refused, and its
        // record and run id stay for the re-run.
        store.Add(name, "", 0, {});
        Job job;
        EXPECT_EQ(store.BeginMeasuring(name, job), StatusOk);
        store.EndMeasuring(name, true, samples);
        EXPECT_TRUE(store.Lookup(name, job));
        return job.run;
    }
    // The fill byte is the size modulo 256, so frames of 100 and 50 bytes differ in content as
    // well as in length.
    static AnswerFrame Frame(std::size_t size) { return AnswerFrame(size, static_cast<unsigned char>(size)); }

    JobStore store;
};

TEST_F(KeptAnswersTest, BelongToTheJobsLastRunUntilAReRunOrADelete) {
    const std::uint64_t first = Run("j");
    const KeptFrame measure = store.Keep("j", first, MeasurementAnswer, Frame(100));
    const KeptFrame sample = store.Keep("j", first, 2, Frame(50));
    EXPECT_EQ(store.KeptAnswer(first, MeasurementAnswer), measure);
    EXPECT_EQ(store.KeptAnswer(first, 2), sample);
    EXPECT_EQ(store.KeptAnswer(first, 1), nullptr);
    EXPECT_EQ(store.Keep("j", first, 2, Frame(70)), sample) << "the frame kept first stays";
    // The budget counts the capacity of a frame's buffer, which can exceed its size, so the
    // expected sum is taken from the frames themselves.
    EXPECT_EQ(store.KeptBytes(), measure->capacity() + sample->capacity());

    Job job;
    ASSERT_EQ(store.BeginMeasuring("j", job), StatusOk);
    store.EndMeasuring("j", false, 3);
    EXPECT_EQ(store.KeptAnswer(first, MeasurementAnswer), measure) << "a cancelled run replaces nothing";

    // Run measures 3 samples by default, as the first run did. The id follows the record and not
    // the number of runs, so answers already kept remain valid.
    EXPECT_EQ(Run("j"), first) << "a re-run with the same samples gives the same record";
    EXPECT_EQ(store.KeptAnswer(first, MeasurementAnswer), measure) << "and keeps its answers";

    const std::uint64_t second = Run("j", 4);
    EXPECT_NE(second, first);
    EXPECT_EQ(store.KeptAnswer(first, MeasurementAnswer), nullptr) << "a re-run with other samples replaces them";
    EXPECT_EQ(store.KeptAnswer(first, 2), nullptr);
    EXPECT_EQ(store.KeptBytes(), 0u);
    // This is a request that was being answered while the re-run finished: its caller still gets a
    // frame to send, but the store must not hold it under an id that no longer has a job.
    const KeptFrame late = store.Keep("j", first, MeasurementAnswer, Frame(100));
    ASSERT_NE(late, nullptr) << "an answer of a replaced run is still sent";
    EXPECT_EQ(store.KeptBytes(), 0u) << "but not kept";

    store.Keep("j", second, MeasurementAnswer, Frame(100));
    const std::uint64_t other = Run("other");
    store.Keep("other", other, MeasurementAnswer, Frame(30));
    ASSERT_EQ(store.Delete("j"), StatusOk);
    EXPECT_EQ(store.KeptAnswer(second, MeasurementAnswer), nullptr) << "a deleted job's answers are freed";
    EXPECT_EQ(store.KeptBytes(), store.KeptAnswer(other, MeasurementAnswer)->capacity()) << "the others stay";
    store.Add("j", "", 0, {});
    EXPECT_EQ(store.KeptAnswer(second, MeasurementAnswer), nullptr) << "a job added again has no run yet";
}

class KeptAnswersBudgetTest : public KeptAnswersTest {
protected:
    KeptAnswersBudgetTest() : KeptAnswersTest(1000) {}
};

TEST_F(KeptAnswersBudgetTest, TheAnswersUsedLongestAgoGiveWay) {
    const std::uint64_t a = Run("a");
    const std::uint64_t b = Run("b");
    const KeptFrame first = store.Keep("a", a, MeasurementAnswer, Frame(400));
    store.Keep("a", a, 0, Frame(400));
    // A lookup counts as a use. Without this line the measurement would be the oldest answer and
    // would be dropped instead of sample 0.
    store.KeptAnswer(a, MeasurementAnswer);  // used again: now sample 0 was used longest ago
    // Two frames of 400 fill 800 of the 1000 bytes; a third would make 1200, so one has to go,
    // which brings the total back to 800.
    store.Keep("b", b, MeasurementAnswer, Frame(400));
    EXPECT_EQ(store.KeptAnswer(a, MeasurementAnswer), first);
    EXPECT_EQ(store.KeptAnswer(a, 0), nullptr);
    EXPECT_NE(store.KeptAnswer(b, MeasurementAnswer), nullptr);
    EXPECT_LE(store.KeptBytes(), 1000u);

    // Room for 1001 bytes could not be made even by dropping everything, so the store must see
    // that first and leave the other answers alone.
    const KeptFrame huge = store.Keep("b", b, 1, Frame(1001));
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->size(), 1001u) << "a frame above the budget is sent";
    EXPECT_EQ(store.KeptAnswer(b, 1), nullptr) << "but not kept";
    EXPECT_EQ(store.KeptAnswer(a, MeasurementAnswer), first) << "and makes nothing give way";

    JobStore none(0);
    none.Add("j", "", 0, {});
    Job job;
    none.BeginMeasuring("j", job);
    none.EndMeasuring("j", true, 1);
    none.Lookup("j", job);
    none.Keep("j", job.run, MeasurementAnswer, Frame(1));
    EXPECT_EQ(none.KeptBytes(), 0u) << "a budget of 0 keeps nothing";
}

}  // namespace
