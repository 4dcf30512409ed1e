// Standard error as ostrilan shares it: its error lines, the network
// library's reports (which come on whichever thread met the failure) and the
// progress line of a long request, drawn from a thread of its own. Every
// write takes one lock, and a line first erases the progress line, so that
// the two never mix.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <string>

namespace OstrilanCli {

class ErrorOutput {
public:
    /// `terminal`: whether `err` is a terminal, where a progress line may be
    /// drawn and rubbed out again.
    ErrorOutput(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}

    bool Terminal() const { return terminal_; }

    /// Writes "ostrilan: `text`" as a line of its own.
    void Line(const std::string& text);

    /// Draws `text` over the progress line drawn before; only on a terminal.
    void DrawProgress(const std::string& text);

    /// Rubs out the progress line, if one is drawn.
    void EraseProgress();

private:
    void EraseLocked();

    std::mutex mutex_;
    std::ostream& err_;
    const bool terminal_;
    std::size_t drawn_ = 0;  ///< the width of the progress line shown; 0: none
};

}  // namespace OstrilanCli
