// The C interface against the simulated service that its connect starts:
// eight drivers on eight threads, connecting at the same moment and each
// running a whole session.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/ostrilan.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Network/Connection.h"
#include "ScratchDirectory.h"
#include "TestPeer.h"

namespace {

// Serves both as the number of threads started and as the count RunSession spins for, so the two
// must stay equal: with fewer threads than this, the spin would never end.
constexpr int Clients = 8;

// Returns an empty string for a session that passed, otherwise the text of the first step that
// failed. Workers assert nothing themselves; the test compares the texts after joining them.
std::string RunSession(int client, std::atomic<int>& ready) {
    ostrilan_driver* driver = ostrilan_driver_new();
    if (driver == nullptr) return "no driver";
    // Frees the driver on every return path below, early failures included.
    struct Free {
        ostrilan_driver* d;
        ~Free() { ostrilan_driver_free(d); }
    } owner{driver};
    // Every thread connects at the same moment.
    ready.fetch_add(1);
    while (ready.load() < Clients) std::this_thread::yield();

    // Starts nonzero, so a connect that returned OSTRILAN_OK without writing the status would
    // still count as failed.
    std::int32_t status = -1;
    // The step's name and what came of it when it did not give OSTRILAN_OK
    // with status 0; the status is read once the call has written it.
    auto Step = [&status](const char* name, ostrilan_result result) {
        if (result == OSTRILAN_OK && status == 0) return std::string();
        return std::string(name) + ": " + ostrilan_result_text(result) + ", status " + std::to_string(status);
    };
    std::string failed;
    if (!(failed = Step("connect", ostrilan_connect(driver, &status))).empty()) return failed;
    // The client number keeps the names apart in the one service all threads share, so each
    // session can find its own job in the list and log.
    const std::string job = "c-interface-job-with-a-long-name-" + std::to_string(client);
    if (!(failed = Step("add", ostrilan_add_job(driver, job.c_str(), "samples=2", 3, &status))).empty()) return failed;
    if (!(failed = Step("do", ostrilan_do_job(driver, job.c_str(), &status))).empty()) return failed;

    ostrilan_job_list* jobs = nullptr;
    if (!(failed = Step("jobs", ostrilan_get_jobs(driver, &jobs, &status))).empty()) return failed;
    bool listed = false;
    // Other clients' jobs may be listed too, so this searches for the name and expects no
    // particular count.
    for (std::size_t i = 0; i < jobs->count; ++i) listed = listed || job == jobs->jobs[i].name;
    ostrilan_job_list_free(jobs);
    if (!listed) return "jobs lacks " + job;

    ostrilan_measurements* measure = nullptr;
    if (!(failed = Step("measure", ostrilan_get_measure(driver, job.c_str(), &measure, &status))).empty())
        return failed;
    // The counts are tested first, so short-circuiting keeps index 0 from being read in an empty
    // array. The 2 is the samples=2 given to add.
    const bool complete = measure->measurement_count > 0 && measure->image_count > 0 &&
                          measure->images[0].bytes1_size > 0 && measure->measurements[0].integer32 == 2;
    ostrilan_measurements_free(measure);
    if (!complete) return "measure gave an incomplete record";

    char* log = nullptr;
    std::size_t size = 0;
    if (!(failed = Step("log", ostrilan_get_log(driver, &log, &size, &status))).empty()) return failed;
    // Equal lengths show that the text ends in a null exactly at size and holds none before it.
    const bool logged = std::strlen(log) == size && std::string(log).find(job) != std::string::npos;
    ostrilan_string_free(log);
    if (!logged) return "the log lacks " + job;
    return Step("message", ostrilan_show_message(driver, "fertig \xE2\x9C\x93", &status));
}

TEST(CInterfaceSessionsTest, EightDriversOnEightThreadsEachRunAWholeSession) {
    ASSERT_TRUE(TestSupport::NobodyListensOn8889(std::chrono::seconds(2))) << "something already listens on 8889";
    TestSupport::ScratchDirectory scratch;
    scratch.AddDriverService();

    std::atomic<int> ready{0};
    // Sized before the threads start and never resized, so each thread writes its own element
    // without a lock; join makes the results visible here.
    std::vector<std::string> failures(Clients);
    std::vector<std::thread> threads;
    for (int client = 0; client < Clients; ++client)
        threads.emplace_back([&, client] { failures[client] = RunSession(client, ready); });
    for (std::thread& thread : threads) thread.join();
    for (int client = 0; client < Clients; ++client) EXPECT_EQ(failures[client], "") << "client " << client;

    // The sessions left the service running, so one more driver connects just to terminate it.
    ostrilan_driver* last = ostrilan_driver_new();
    std::int32_t status = -1;
    ASSERT_EQ(ostrilan_connect(last, &status), OSTRILAN_OK);
    EXPECT_EQ(ostrilan_terminate(last), OSTRILAN_OK);
    ostrilan_driver_free(last);
    EXPECT_TRUE(TestSupport::NobodyListensOn8889(std::chrono::seconds(5)))
        << "the service still listens after terminate";
}

}  // namespace
