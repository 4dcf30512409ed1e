// The measurements in progress: a Cancel from anywhere ends all of them, a
// closed link abandons its own, a stopping service every one.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "MeasurementControl.h"

namespace {

using DriverSimulation::MeasurementControl;
using Outcome = MeasurementControl::Outcome;
using std::chrono::milliseconds;

// Far longer than any test waits: a wait that ends early was ended by the test.
constexpr milliseconds Long{60000};

TEST(MeasurementControlTest, AMeasurementCompletesWhenItsTimeHasPassed) {
    MeasurementControl control;
    EXPECT_EQ(control.Wait(control.Begin(), milliseconds(0)), Outcome::Completed);
    EXPECT_EQ(control.Wait(control.Begin(), milliseconds(20)), Outcome::Completed);
    EXPECT_EQ(control.CancelAll(), 0);  // completed ones are gone
}

TEST(MeasurementControlTest, EachWayOfEndingReachesTheWaiters) {
    const struct {
        const char* name;
        void (*end)(MeasurementControl&, MeasurementControl::Ticket first);
        Outcome first, second;
    } cases[] = {
        {"cancel all", [](MeasurementControl& c, MeasurementControl::Ticket) { EXPECT_EQ(c.CancelAll(), 2); },
         Outcome::Cancelled, Outcome::Cancelled},
        {"abandon one",
         [](MeasurementControl& c, MeasurementControl::Ticket first) {
             c.Abandon(first);
             c.CancelAll();
         },
         Outcome::Abandoned, Outcome::Cancelled},
        {"abandon all", [](MeasurementControl& c, MeasurementControl::Ticket) { c.AbandonAll(); }, Outcome::Abandoned,
         Outcome::Abandoned},
    };
    for (const auto& c : cases) {
        MeasurementControl control;
        const auto first = control.Begin();
        const auto second = control.Begin();
        auto firstOutcome = std::async(std::launch::async, [&] { return control.Wait(first, Long); });
        auto secondOutcome = std::async(std::launch::async, [&] { return control.Wait(second, Long); });
        c.end(control, first);
        EXPECT_EQ(firstOutcome.get(), c.first) << c.name;
        EXPECT_EQ(secondOutcome.get(), c.second) << c.name;
    }
}

TEST(MeasurementControlTest, ACancelBeforeTheWaitStillEndsTheMeasurement) {
    MeasurementControl control;
    const auto ticket = control.Begin();
    EXPECT_EQ(control.CancelAll(), 1);
    EXPECT_EQ(control.CancelAll(), 0);  // already cancelled, not counted twice
    EXPECT_EQ(control.Wait(ticket, Long), Outcome::Cancelled);
    // A later measurement is not touched by the earlier cancel.
    EXPECT_EQ(control.Wait(control.Begin(), milliseconds(1)), Outcome::Completed);
}

TEST(MeasurementControlTest, AfterAbandonAllEveryNewMeasurementIsAbandoned) {
    MeasurementControl control;
    control.AbandonAll();
    EXPECT_EQ(control.Wait(control.Begin(), Long), Outcome::Abandoned);
}

}  // namespace
