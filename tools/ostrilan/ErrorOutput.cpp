#include "ErrorOutput.h"

#include <ostream>

namespace OstrilanCli {

void ErrorOutput::Line(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    EraseLocked();
    err_ << "ostrilan: " << text << '\n' << std::flush;
}

void ErrorOutput::DrawProgress(const std::string& text) {
    if (!terminal_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    // A carriage return and spaces rub out what was there: every terminal
    // understands them, escape sequences not every Windows console.
    const std::size_t padding = drawn_ > text.size() ? drawn_ - text.size() : 0;
    err_ << '\r' << text << std::string(padding, ' ') << std::flush;
    drawn_ = text.size() + padding;
}

void ErrorOutput::EraseProgress() {
    const std::lock_guard<std::mutex> lock(mutex_);
    EraseLocked();
}

void ErrorOutput::EraseLocked() {
    if (drawn_ == 0) return;
    err_ << '\r' << std::string(drawn_, ' ') << '\r' << std::flush;
    drawn_ = 0;
}

}  // namespace OstrilanCli
