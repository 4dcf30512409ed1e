/*
 * Keeps a bounded, time-stamped log in memory. Add stamps and stores a line under the mutex, then
 * echoes it; Text joins what is left under the same mutex.
 */
#include "ServiceLog.h"

#include <cstdio>

namespace DriverSimulation {

ServiceLog::ServiceLog(std::size_t maxLines, std::function<void(const std::string&)> echo)
    : maxLines_(maxLines == 0 ? 1 : maxLines), echo_(std::move(echo)) {}

void ServiceLog::Add(const std::string& line) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%10.3f] ", seconds);
    // The stamp counts from construction on the steady clock, so setting the system clock doesn't
    // disturb it.
    std::string stamped = stamp + line;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(stamped);
        if (lines_.size() > maxLines_) {
            lines_.pop_front();
            ++dropped_;
        }
    }
    // Called after the lock is released, so a slow echo holds up no other thread and one that
    // reads Text() can't deadlock.
    if (echo_) echo_(stamped);
}

std::string ServiceLog::Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    if (dropped_ > 0) text = "(" + std::to_string(dropped_) + " earlier lines dropped)\n";
    for (const std::string& line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace DriverSimulation
