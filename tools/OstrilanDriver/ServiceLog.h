// The service's log of what it did, which GetLog hands out. Thread-safe and
// bounded: past its limit the oldest lines give way.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace DriverSimulation {

class ServiceLog {
public:
    /// Keeps at most `maxLines` lines; `echo`, when set, also receives each line.
    explicit ServiceLog(std::size_t maxLines = 10000, std::function<void(const std::string&)> echo = {});

    /// Appends one line, stamped with the seconds since the log was made.
    void Add(const std::string& line);

    /// Every line kept, oldest first, each ended by '\n'.
    std::string Text() const;

private:
    const std::size_t maxLines_;
    const std::function<void(const std::string&)> echo_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::size_t dropped_ = 0;
};

}  // namespace DriverSimulation
