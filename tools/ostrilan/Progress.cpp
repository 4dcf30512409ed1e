/*
 * Runs a drawing thread only on a terminal and stops it through a flag that the destructor sets
 * under the mutex.
 */
#include "Progress.h"

#include <cstdio>

namespace OstrilanCli {

Progress::Progress(ErrorOutput& output, std::string what) : output_(output), what_(std::move(what)) {
    if (output_.Terminal()) thread_ = std::thread(&Progress::Draw, this);
}

Progress::~Progress() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // Only after the join is it certain that no further draw puts the line back.
    output_.EraseProgress();
}

void Progress::Draw() {
    static const char spinner[] = {'|', '/', '-', '\\'};
    const auto start = std::chrono::steady_clock::now();
    // The lock is released only while waiting, so the stop flag cannot change between the test and
    // the wait and be missed.
    std::unique_lock<std::mutex> lock(mutex_);
    for (std::size_t turn = 0;; ++turn) {
        // The wait ends early when the answer came: the line goes at once.
        if (wake_.wait_for(lock, Interval, [this] { return stopping_; })) return;
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", waited.count());
        output_.DrawProgress(std::string("ostrilan: ") + what_ + ": waiting " + seconds + " " +
                             spinner[turn % sizeof spinner]);
    }
}

}  // namespace OstrilanCli
