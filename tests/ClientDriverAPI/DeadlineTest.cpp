// The opt-in request deadline of the class and of the C interface against a
// scripted peer on port 8889 that stops answering: the request gives up
// within its limit, the link is dropped so that a late answer is never taken
// for the next request, and the next connect works again.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>
#include <OstrilanDriverAPI/ostrilan.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "TestPeer.h"

using TestSupport::PeerLink;
using TestSupport::TestPeer;

namespace {

constexpr std::uint16_t ServicePort = 8889;
constexpr unsigned LimitMs = 300;
// What a loaded machine may add to a limit before the wait is called late.
constexpr auto Margin = std::chrono::milliseconds(1500);

using Clock = std::chrono::steady_clock;

// One front end's view of a link: connect, one request, and what the calls
// came to, as text so that the class and the C interface share the table.
struct FrontEnd {
    const char* name;
    std::function<void(unsigned)> setTimeout;
    std::function<bool()> connect;        // true: linked and accepted
    std::function<std::string()> cancel;  // "status N", "timed out", "not connected", ...
    std::shared_ptr<void> owner;          // the driver; reset to free it
};

FrontEnd ClassFrontEnd() {
    auto owner = std::make_shared<OstrilanRemoteDriver>();
    OstrilanRemoteDriver* driver = owner.get();
    return {"class", [driver](unsigned ms) { driver->SetRequestTimeout(ms); }, [driver] { return driver->Connect(); },
            [driver] {
                const int status = driver->Cancel();
                // The class cannot tell a time-out from a broken link.
                return status == NotConnected ? std::string("not connected") : "status " + std::to_string(status);
            },
            owner};
}

FrontEnd CFrontEnd() {
    ostrilan_driver* driver = ostrilan_driver_new();
    return {"C", [driver](unsigned ms) { ostrilan_set_timeout(driver, ms); },
            [driver] {
                std::int32_t status = -1;
                return ostrilan_connect(driver, &status) == OSTRILAN_OK && status == 0;
            },
            [driver] {
                std::int32_t status = -1;
                const ostrilan_result result = ostrilan_cancel(driver, &status);
                if (result == OSTRILAN_OK) return "status " + std::to_string(status);
                if (result == OSTRILAN_TIMED_OUT) return std::string("timed out");
                if (result == OSTRILAN_NOT_CONNECTED) return std::string("not connected");
                return std::string(ostrilan_result_text(result));
            },
            std::shared_ptr<void>(driver, ostrilan_driver_free)};
}

struct DeadlineCase {
    const char* name;
    std::function<FrontEnd()> make;
    const char* firstTimeOut;  // what the request that timed out gives
};

class DeadlineTest : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(DeadlineTest, ASilentPeerTimesOutAndALateAnswerIsNeverTaken) {
    const DeadlineCase& c = GetParam();
    FrontEnd client = c.make();
    std::string printed;
    {
        std::promise<void> timedOut;
        TestPeer peer(ServicePort);
        ASSERT_TRUE(peer.Listening()) << "port 8889 is taken";
        peer.Serve([&](PeerLink& link) {
            link.ReadFrame();
            link.SendAnswer(1, 0);
            link.ReadFrame();  // the cancel, never answered in time
            timedOut.get_future().wait();
            link.SendAnswer(10, 5);  // too late: the link is gone
            EXPECT_TRUE(link.ClosedByClient(5000)) << "the timed-out link stays open";
        });
        client.setTimeout(LimitMs);
        ASSERT_TRUE(client.connect());
        testing::internal::CaptureStdout();
        const auto start = Clock::now();
        EXPECT_EQ(client.cancel(), c.firstTimeOut);
        const auto waited = Clock::now() - start;
        timedOut.set_value();
        // The limit is kept on a millisecond clock: it may end a fraction of
        // a millisecond early.
        EXPECT_GE(waited, std::chrono::milliseconds(LimitMs - 2));
        EXPECT_LT(waited, std::chrono::milliseconds(LimitMs) + Margin);
        // The late answer is not taken: the link is dropped and nothing is sent.
        EXPECT_EQ(client.cancel(), "not connected");
        printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(peer.Join());
    }

    // The next connect links again, to a peer that answers at once.
    TestPeer next(ServicePort);
    ASSERT_TRUE(next.Listening());
    next.Serve([](PeerLink& link) {
        link.ReadFrame();
        link.SendAnswer(1, 0);
        link.ReadFrame();
        link.SendAnswer(10, 7);
        link.ClosedByClient(5000);
    });
    ASSERT_TRUE(client.connect());
    EXPECT_EQ(client.cancel(), "status 7");
    client.owner.reset();
    EXPECT_TRUE(next.Join());
    // The class prints the network library's reports; the C interface prints nothing.
    if (std::string(c.name) == "Class") {
        EXPECT_NE(printed.find("Request of type 10 got no answer within 300 ms"), std::string::npos) << printed;
    } else {
        EXPECT_EQ(printed, "");
    }
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, DeadlineTest,
                         ::testing::Values(DeadlineCase{"Class", ClassFrontEnd, "not connected"},
                                           DeadlineCase{"C", CFrontEnd, "timed out"}),
                         [](const ::testing::TestParamInfo<DeadlineCase>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

TEST(DeadlineHandshake, ASilentServiceIsGivenUpWithinTheLimit) {
    TestPeer peer(ServicePort);
    ASSERT_TRUE(peer.Listening());
    peer.Serve([](PeerLink& link) {
        link.ReadFrame();  // the connect request, never answered
        EXPECT_TRUE(link.ClosedByClient(5000));
    });
    ostrilan_driver* driver = ostrilan_driver_new();
    ostrilan_set_timeout(driver, LimitMs);
    const auto start = Clock::now();
    EXPECT_EQ(ostrilan_connect(driver, nullptr), OSTRILAN_TIMED_OUT);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(LimitMs) + Margin);
    EXPECT_EQ(ostrilan_is_connected(driver), 0);
    ostrilan_driver_free(driver);
    EXPECT_TRUE(peer.Join());
}

}  // namespace
