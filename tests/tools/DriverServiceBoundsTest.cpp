// The service's bounds: what it does when a thread cannot be started, an
// accept fails, too many links are open or a link stays silent. Each ends in
// a defined outcome with a log line, and an honest client is served after.
// Failures are injected through the service's seams, never by exhausting
// the machine.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <system_error>

#include "Network/Listener.h"
#include "ServiceTesting.h"

namespace {

using namespace ServiceTesting;

// A thread starter that fails for one purpose ("link", "measurement") while told to.
struct FailingThreads {
    std::mutex mutex;
    std::string failing;

    ThreadStart Starter() {
        return [this](const char* purpose, std::function<void()> body) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (failing == purpose)
                    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(std::move(body));
        };
    }
    void Fail(const std::string& purpose) {
        std::lock_guard<std::mutex> lock(mutex);
        failing = purpose;
    }
};

TEST_F(DriverServiceTest, AThreadThatCannotBeStartedRefusesOnlyWhatNeededIt) {
    FailingThreads threads;
    ServiceOptions options;
    options.startThread = threads.Starter();
    StartService(options);
    RawClient observer(Port());
    ASSERT_EQ(observer.AddJob("slow", "delay-ms=50"), StatusOk);

    threads.Fail("link");
    RawClient refused(Port());
    EXPECT_TRUE(refused.ClosedByService()) << "no thread for the link: the link is closed";
    EXPECT_TRUE(LogShows(observer, "no thread could be started for its link"));

    threads.Fail("measurement");
    EXPECT_EQ(observer.DoJob("slow"), StatusNoResources);
    EXPECT_TRUE(LogShows(observer, "no thread could be started to measure job \"slow\""));
    EXPECT_EQ(observer.DeleteJob("slow"), StatusOk) << "the refused measurement left its job free";

    threads.Fail("");
    RawClient later(Port());
    ASSERT_EQ(later.AddJob("slow", "delay-ms=50"), StatusOk);
    EXPECT_EQ(later.DoJob("slow"), StatusOk);
}

// An accept that fails while told to, as one at the descriptor limit does:
// at once, every time, with the listener still readable.
struct FailingAccept {
    std::atomic<bool> failing{false};
    std::atomic<int> calls{0};
    std::atomic<int> failed{0};

    AcceptLink Accept() {
        return [this](Network::Listener& listener, std::uint32_t timeoutMs) {
            ++calls;
            if (!failing.load()) return listener.Accept(timeoutMs);
            ++failed;
            Network::AcceptResult result;
            result.failed = true;
            result.systemError = 24;
            return result;
        };
    }
};

TEST_F(DriverServiceTest, AFailingAcceptIsReportedOnceAndBackedOffUntilItRecovers) {
    FailingAccept accept;
    ServiceOptions options;
    options.accept = accept.Accept();
    StartService(options);
    RawClient observer(Port());
    ASSERT_EQ(observer.AddJob("before", ""), StatusOk);

    accept.failing = true;
    // A wait for a link that began before may still take one: the failing begins with the first failure.
    while (accept.failed.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int callsBefore = accept.calls.load();
    // The kernel takes this link into the backlog; the service reaches it
    // only once accepting works again.
    RawClient waiting(Port());
    ASSERT_TRUE(waiting.Linked());
    waiting.Send(MessageId::AddJob, MsgAddJob{"queued", "", 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Spinning would make thousands of attempts in this time; the backoff
    // of 100 ms makes about five.
    EXPECT_LT(accept.calls.load() - callsBefore, 20);
    accept.failing = false;

    EXPECT_EQ(waiting.Status(MessageId::AddJob), StatusOk) << "the queued client is served after recovery";
    const std::string log = observer.Log();
    EXPECT_EQ(Occurrences(log, "cannot accept a link"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "accepting links again after"), 1u) << log;
}

TEST_F(DriverServiceTest, LinksAboveTheLimitAreClosedAtOnce) {
    ServiceOptions options;
    options.maxLinks = 2;
    StartService(options);
    RawClient observer(Port());
    {
        RawClient second(Port());
        ASSERT_EQ(second.AddJob("second", ""), StatusOk);
        RawClient third(Port());
        EXPECT_TRUE(third.ClosedByService());
        EXPECT_TRUE(LogShows(observer, "refused a link: 2 links open, as many as --max-links allows"));
    }
    // Once a link has gone, a new one is served (after the service has seen it go).
    int status = NoAnswer;
    for (int attempt = 0; attempt < 100 && status != StatusOk; ++attempt) {
        RawClient next(Port());
        status = next.AddJob("next-" + std::to_string(attempt), "");
        if (status != StatusOk) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, StatusOk);
}

TEST_F(DriverServiceTest, TheIdleLimitClosesSilentLinksButNotOneAwaitingItsMeasurement) {
    ServiceOptions options;
    options.idleTimeoutMs = 200;
    StartService(options);
    RawClient measuring(Port());
    ASSERT_EQ(measuring.AddJob("slow", "delay-ms=700"), StatusOk);
    measuring.Send(MessageId::DoJob, MsgDoJob{"slow"});

    RawClient silent(Port());
    RawClient stalled(Port());
    stalled.Link().Send("\x08\0\0\0", 4, Network::NoTimeLimit);  // a third of a header, then nothing
    EXPECT_TRUE(silent.ClosedByService());
    EXPECT_TRUE(stalled.ClosedByService());

    EXPECT_EQ(measuring.Status(MessageId::DoJob), StatusOk) << "a link waiting for its measurement is not idle";
    const std::string log = measuring.Log();
    EXPECT_NE(log.find("was silent for 200 ms (--idle-timeout-ms); closing its link"), std::string::npos) << log;
    EXPECT_NE(log.find("stalled inside a frame for 200 ms"), std::string::npos) << log;
    RawClient later(Port());
    EXPECT_EQ(later.AddJob("later", ""), StatusOk);
}

}  // namespace
