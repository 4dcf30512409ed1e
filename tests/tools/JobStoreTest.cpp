// The simulated instrument's job list and the settings a job's data carries.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "JobSettings.h"
#include "JobStore.h"

namespace {

using namespace DriverSimulation;

TEST(JobSettingsTest, ReadsItsTokensAndLeavesTheRestAsText) {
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
        JobSettings settings{7, 7, {}};
        EXPECT_FALSE(ParseJobSettings(data, JobSettings{}, settings)) << data;
        EXPECT_EQ(settings.measureDelayMs, 7u) << data;
        EXPECT_EQ(settings.samples, 7) << data;
    }
}

TEST(JobSettingsTest, ReadsTheFaultsOfTheRequestsNamingTheJob) {
    JobSettings settings;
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
    EXPECT_EQ(store.BeginMeasuring("j", job), StatusBusy);
    EXPECT_EQ(store.Delete("j"), StatusBusy);
    store.EndMeasuring("j", false, 5);  // cancelled: no run, no results
    EXPECT_EQ(store.List()[0].signedValue, 0);
    EXPECT_FALSE(store.List()[0].flag);

    ASSERT_EQ(store.BeginMeasuring("j", job), StatusOk);
    store.EndMeasuring("j", true, 5);
    ASSERT_EQ(store.Results("j", job), StatusOk);
    EXPECT_EQ(job.samplesMeasured, 5);
    EXPECT_EQ(job.data, "d");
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
                if (store.Add("shared", "", 0, {}) == StatusOk) ++added;
                store.Add("own-" + std::to_string(i) + "-" + std::to_string(round), "", 0, {});
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(store.List().size(), 1u + 16 * 200);
}

}  // namespace
