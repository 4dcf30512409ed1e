// The progress of a request that may take long (run waits for the whole
// measurement): the request blocks the calling thread, so a thread of its own
// draws the seconds waited on standard error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ErrorOutput.h"

namespace OstrilanCli {

class Progress {
public:
    /// How often the line is drawn; the first time after one interval, so
    /// that a quick answer shows nothing.
    static constexpr std::chrono::milliseconds Interval{250};

    /// While the object lives and `output` is a terminal, shows how long
    /// `what` has waited, a few times a second; nothing on anything else.
    Progress(ErrorOutput& output, std::string what);
    /// Stops the drawing at once and rubs the line out.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

private:
    void Draw();

    ErrorOutput& output_;
    const std::string what_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace OstrilanCli
