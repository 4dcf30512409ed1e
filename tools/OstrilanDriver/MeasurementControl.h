// The measurements in progress, across every client of the service, so that
// a Cancel arriving on any link ends them. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace DriverSimulation {

class MeasurementControl {
public:
    using Ticket = std::uint64_t;

    enum class Outcome {
        Completed,  ///< the measuring time passed
        Cancelled,  ///< a Cancel ended it; the client gets StatusCancelled
        Abandoned,  ///< its link closed or the service stops; nobody is answered
    };

    /// Registers a measurement in progress.
    Ticket Begin();

    /// Waits until the measurement's time has passed or it is cancelled or
    /// abandoned, then forgets it and says which.
    Outcome Wait(Ticket ticket, std::chrono::milliseconds duration);

    /// Cancels every measurement in progress; returns how many there were.
    int CancelAll();

    /// Abandons one measurement (its link closed); nothing if it has ended.
    void Abandon(Ticket ticket);

    /// Forgets a measurement that never came to be waited for (its thread
    /// could not be started).
    void Forget(Ticket ticket);

    /// Abandons every measurement, now and from now on: the service stops.
    void AbandonAll();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Ticket, Outcome> inProgress_;  ///< Completed while it runs, else how it was ended
    Ticket nextTicket_ = 1;
    bool stopping_ = false;
};

}  // namespace DriverSimulation
