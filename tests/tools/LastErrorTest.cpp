// ostrilan_last_error: the detail of a thread's last failed C call, against
// the simulated service in this process on the protocol's port, whose jobs
// are told to leave a request unanswered or to close the link instead.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/ostrilan.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "DriverService.h"

namespace {

using DriverSimulation::DriverService;
using DriverSimulation::ServiceOptions;

// Provokes failures of the C interface and reads back the text kept about them. The fixture runs a
// service on a thread of its own for each test; the tests talk to it through ostrilan drivers, and
// the fault token in a job's data tells the service how to misbehave. One test lets two threads
// fail side by side and compares their details, the other follows a single thread through a series
// of calls. The service listens before its thread starts, so a driver can connect as soon as SetUp
// returns.
class LastErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = std::make_unique<DriverService>(ServiceOptions{});
        ASSERT_TRUE(service_->Listen());
        serving_ = std::thread([this] { service_->Serve(); });
    }
    void TearDown() override {
        // Serve has to return before the thread can be joined, so the stop is requested first.
        service_->RequestStop();
        serving_.join();
    }

private:
    std::unique_ptr<DriverService> service_;
    std::thread serving_;
};

// Frees the driver on each way out of a test, the early returns in Fail included.
struct Driver {
    ostrilan_driver* d = ostrilan_driver_new();
    ~Driver() { ostrilan_driver_free(d); }
};

// One thread's failure: a job whose `request` the service treats with
// `fault`, then `failing` on it; the detail is read once both threads
// have failed, so that each could have overwritten the other's.
struct Failure {
    const char* jobData;
    ostrilan_result (*failing)(ostrilan_driver*, const char* job);
    ostrilan_result expected;
    ostrilan_result result = OSTRILAN_OK;
    std::string detail;
};

// Gives ostrilan_do_job the signature that Failure::failing expects; the service's status is not
// wanted, so its pointer is null.
ostrilan_result DoJob(ostrilan_driver* driver, const char* job) { return ostrilan_do_job(driver, job, nullptr); }
ostrilan_result GetMeasure(ostrilan_driver* driver, const char* job) {
    ostrilan_measurements* measurements = nullptr;
    return ostrilan_get_measure(driver, job, &measurements, nullptr);
}

void Fail(Failure& failure, const char* job, std::atomic<int>& failed) {
    Driver driver;
    std::int32_t status = -1;
    // The 300 ms bound the wait for the silent job, and the timeout test looks for the same number
    // in the detail.
    ostrilan_set_timeout(driver.d, 300);
    // Two answers have to be good: the result says whether the call worked, the status what the
    // service replied.
    if (ostrilan_connect(driver.d, &status) != OSTRILAN_OK || status != 0) return;
    if (ostrilan_add_job(driver.d, job, failure.jobData, 0, &status) != OSTRILAN_OK || status != 0) return;
    if (*ostrilan_last_error() != '\0') return;  // stays empty after a success
    failure.result = failure.failing(driver.d, job);
    // Counted only after the call has failed, so the wait below ends when both details have been
    // written. Read earlier, a detail shared by the threads could still pass unnoticed.
    failed.fetch_add(1);
    while (failed.load() < 2) std::this_thread::yield();
    failure.detail = ostrilan_last_error();
}

TEST_F(LastErrorTest, TwoThreadsEachKeepTheirOwnDetail) {
    Failure timeout{"fault=do-job:silent", &DoJob, OSTRILAN_TIMED_OUT, OSTRILAN_OK, {}};
    Failure broken{"samples=1 fault=get-measure:close", &GetMeasure, OSTRILAN_LINK_BROKEN, OSTRILAN_OK, {}};
    std::atomic<int> failed{0};
    std::thread first([&] { Fail(timeout, "silent-job", failed); });
    std::thread second([&] { Fail(broken, "closing-job", failed); });
    first.join();
    second.join();

    EXPECT_EQ(timeout.result, OSTRILAN_TIMED_OUT);
    // A find that returns 0 means that the detail begins with this text: the function, the job and
    // then the reason.
    EXPECT_EQ(timeout.detail.find("ostrilan_do_job \"silent-job\": the driver service did not answer in time"), 0u)
        << timeout.detail;
    EXPECT_NE(timeout.detail.find("within 300 ms"), std::string::npos) << timeout.detail;

    EXPECT_EQ(broken.result, OSTRILAN_LINK_BROKEN);
    EXPECT_EQ(broken.detail.find("ostrilan_get_measure \"closing-job\": the link to the driver service broke"), 0u)
        << broken.detail;
    EXPECT_EQ(broken.detail.find("silent-job"), std::string::npos) << broken.detail;
}

TEST_F(LastErrorTest, NamesTheRefusalAndTheDroppedLinkAndClearsOnSuccess) {
    Driver driver;
    std::int32_t status = -1;
    EXPECT_EQ(ostrilan_do_job(driver.d, "j", &status), OSTRILAN_NOT_CONNECTED);
    EXPECT_STREQ(ostrilan_last_error(),
                 "ostrilan_do_job \"j\": not connected to the driver service (the driver holds no link)");

    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The driver has no
    // link yet, so this result also shows that arguments are checked before the link.
    EXPECT_EQ(ostrilan_show_message(driver.d, "\xC3\x28", &status), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_STREQ(ostrilan_last_error(),
                 "ostrilan_show_message: invalid argument; nothing was sent (the message is not well-formed UTF-8)");
    // The functions that return no result leave the detail alone.
    EXPECT_EQ(ostrilan_is_connected(driver.d), 0);
    ostrilan_result_text(OSTRILAN_OK);
    EXPECT_NE(*ostrilan_last_error(), '\0');

    ASSERT_EQ(ostrilan_connect(driver.d, &status), OSTRILAN_OK);
    EXPECT_STREQ(ostrilan_last_error(), "");
    ostrilan_set_timeout(driver.d, 200);
    ASSERT_EQ(ostrilan_add_job(driver.d, "slow", "fault=do-job:silent", 0, &status), OSTRILAN_OK);
    // A timeout costs the driver its link: a late answer could otherwise be taken for the answer
    // to the next request.
    EXPECT_EQ(ostrilan_do_job(driver.d, "slow", &status), OSTRILAN_TIMED_OUT);
    // The null out pointer is reported although the link is already gone, and the call must not
    // wipe out the reason for the lost link, which the next valid call has to name.
    EXPECT_EQ(ostrilan_get_jobs(driver.d, nullptr, &status), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_NE(std::string(ostrilan_last_error()).find("out pointer is NULL"), std::string::npos);
    ostrilan_job_list* jobs = nullptr;
    EXPECT_EQ(ostrilan_get_jobs(driver.d, &jobs, &status), OSTRILAN_NOT_CONNECTED);
    EXPECT_NE(std::string(ostrilan_last_error()).find("dropped after a request that got no answer"), std::string::npos)
        << ostrilan_last_error();
}

}  // namespace
