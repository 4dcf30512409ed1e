// Ctrl-C while `run` waits for a measurement: the measurement is cancelled on
// the service rather than left running. The DoJob keeps waiting on its own
// link; on Ctrl-C a thread of the watch sends a Cancel on a second, short
// link (the service cancels every measurement in progress, on any link), and
// the DoJob's own answer then ends the wait.
#pragma once

#include <OstrilanDriverAPI/ostrilan.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "ErrorOutput.h"

namespace OstrilanCli {

/// What the Cancel that Ctrl-C sent came to.
struct CancelOnInterrupt {
    bool sent = true;                       ///< false: the run had ended before the Cancel could go
    ostrilan_result outcome = OSTRILAN_OK;  ///< of the connect, or else of the Cancel
    std::int32_t status = 0;                ///< the service's, with OSTRILAN_OK
};

class InterruptWatch {
public:
    /// How long the DoJob's answer is awaited after the Cancel; then the
    /// program ends with ExitInterrupted without it.
    static constexpr std::chrono::seconds AnswerWait{5};
    /// The time limit of the Cancel's link.
    static constexpr std::uint32_t CancelTimeoutMs = 5000;

    /// Takes SIGINT while the object lives (a second one ends the program
    /// as usual); `err` gets the line of a DoJob whose answer never came.
    explicit InterruptWatch(ErrorOutput& err);
    /// Puts the earlier handling of SIGINT back.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    /// After the DoJob returned: the Cancel's outcome when Ctrl-C came. A
    /// Cancel under way is waited for: the run's answer may come before the
    /// Cancel's own.
    std::optional<CancelOnInterrupt> Interrupted();

private:
    void Watch();
    /// Ends the watch; waits for a Cancel under way.
    void Stop();

    ErrorOutput& err_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::optional<CancelOnInterrupt> cancel_;
    void (*previous_)(int);
    std::thread thread_;
};

/// Sends a Cancel on a link of its own, which never starts a service.
CancelOnInterrupt CancelOnSideLink(std::uint32_t timeoutMs);

}  // namespace OstrilanCli
