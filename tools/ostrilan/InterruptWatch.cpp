#include "InterruptWatch.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "Driver.h"
#include "RunOstrilan.h"

namespace OstrilanCli {
namespace {

// Set by the handler, which may do nothing else but put the default
// handling back: a second Ctrl-C then ends the program at once.
std::atomic<bool> interruptSeen{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnInterrupt(int) {
    interruptSeen.store(true);
    std::signal(SIGINT, SIG_DFL);
}

constexpr std::chrono::milliseconds LookInterval{20};

}  // namespace

CancelOnInterrupt CancelOnSideLink(std::uint32_t timeoutMs) {
    OstrilanCli::Driver side;
    // A program that is not there: were the service gone, none is started.
    ostrilan_set_service_path(side.Get(), "./no service is started for a cancel");
    ostrilan_set_timeout(side.Get(), timeoutMs);
    CancelOnInterrupt cancel;
    cancel.outcome = ostrilan_connect(side.Get(), &cancel.status);
    if (cancel.outcome == OSTRILAN_OK && cancel.status == 0)
        cancel.outcome = ostrilan_cancel(side.Get(), &cancel.status);
    return cancel;
}

InterruptWatch::InterruptWatch(ErrorOutput& err) : err_(err) {
    interruptSeen.store(false);
    previous_ = std::signal(SIGINT, &OnInterrupt);
    // A program started in the background of a shell has SIGINT ignored,
    // and keeps it so.
    if (previous_ == SIG_IGN) std::signal(SIGINT, SIG_IGN);
    thread_ = std::thread(&InterruptWatch::Watch, this);
}

InterruptWatch::~InterruptWatch() {
    Stop();
    std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
}

void InterruptWatch::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

std::optional<CancelOnInterrupt> InterruptWatch::Interrupted() {
    Stop();  // no Cancel after this; one under way ends within its time limit
    if (!cancel_ && interruptSeen.load()) {
        CancelOnInterrupt tooLate;
        tooLate.sent = false;
        cancel_ = tooLate;
    }
    return cancel_;
}

void InterruptWatch::Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The handler cannot wake a thread: the flag is looked at a few dozen times a second.
    while (!wake_.wait_for(lock, LookInterval, [this] { return stopping_ || interruptSeen.load(); })) {
    }
    if (stopping_) return;
    lock.unlock();
    const CancelOnInterrupt cancel = CancelOnSideLink(CancelTimeoutMs);
    lock.lock();
    cancel_ = cancel;
    if (wake_.wait_for(lock, AnswerWait, [this] { return stopping_; })) return;
    err_.Line("interrupted (Ctrl-C): the service did not answer the run within 5 s after the cancel; giving up");
    std::_Exit(ExitInterrupted);
}

}  // namespace OstrilanCli
