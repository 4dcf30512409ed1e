/*
 * Keeps running measurements as tickets in one map under a mutex, so that one thread can end
 * another's wait. Begin hands out a ticket and Wait blocks on it, then removes it; the cancelling
 * and abandoning calls only mark entries and wake the waiters. The first mark stands, as entries
 * already marked are left alone. A ticket that is not waited for has to go through Forget, or its
 * entry stays.
 */
#include "MeasurementControl.h"

namespace DriverSimulation {

MeasurementControl::Ticket MeasurementControl::Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    const Ticket ticket = nextTicket_++;
    // After AbandonAll a ticket starts out Abandoned, so its Wait returns at once instead of
    // lasting the whole duration.
    inProgress_.emplace(ticket, stopping_ ? Outcome::Abandoned : Outcome::Completed);
    return ticket;
}

MeasurementControl::Outcome MeasurementControl::Wait(Ticket ticket, std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto entry = inProgress_.find(ticket);
    if (entry == inProgress_.end()) return Outcome::Abandoned;
    // The entry stays in the map while waiting (map nodes never move), so
    // a canceller marks it and the waiter wakes to read the mark.
    changed_.wait_for(lock, duration, [&] { return entry->second != Outcome::Completed; });
    const Outcome outcome = entry->second;
    inProgress_.erase(entry);
    return outcome;
}

int MeasurementControl::CancelAll() {
    int cancelled = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [ticket, outcome] : inProgress_) {
            if (outcome != Outcome::Completed) continue;  // already ended, its waiter not yet awake
            outcome = Outcome::Cancelled;
            ++cancelled;
        }
    }
    // All waiters share one condition variable, so all are woken; those whose entry is unmarked go
    // on waiting.
    changed_.notify_all();
    return cancelled;
}

void MeasurementControl::Abandon(Ticket ticket) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto entry = inProgress_.find(ticket);
        if (entry == inProgress_.end() || entry->second != Outcome::Completed) return;
        entry->second = Outcome::Abandoned;
    }
    changed_.notify_all();
}

void MeasurementControl::Forget(Ticket ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    inProgress_.erase(ticket);
}

void MeasurementControl::AbandonAll() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (auto& [ticket, outcome] : inProgress_) {
            if (outcome == Outcome::Completed) outcome = Outcome::Abandoned;
        }
    }
    changed_.notify_all();
}

}  // namespace DriverSimulation
