// What ostrilan_last_error gives: the detail of the last C call on this
// thread that did not give OSTRILAN_OK. Each C call opens a CallDetail; the
// network library's reports and the interface's own causes made on the
// thread while it is open are gathered, and when the call fails they become
// the detail, behind the call's name and its result.
#pragma once

#include <OstrilanDriverAPI/ostrilan.h>

namespace ClientDriverAPI {

/// The record of one C call on the calling thread. A call made inside
/// another (start_recording stops a recording first) adds to the outer one.
class CallDetail {
public:
    /// `function` is the C function's name; `subject`, when given, the job
    /// name or path the call is about. Both must outlive the call.
    explicit CallDetail(const char* function, const char* subject = nullptr) noexcept;
    ~CallDetail();
    CallDetail(const CallDetail&) = delete;
    CallDetail& operator=(const CallDetail&) = delete;

    /// Ends the call with `result`: the thread's detail becomes empty for
    /// OSTRILAN_OK, else the call, the result's text and the causes met.
    /// Gives `result` back.
    ostrilan_result End(ostrilan_result result) const noexcept;

private:
    bool outermost_;
};

/// Adds `cause` (a report or the interface's own reason) to the call open on
/// this thread; nothing when none is.
void NoteCause(const char* cause) noexcept;

/// A refused argument: notes `why` and gives OSTRILAN_INVALID_ARGUMENT.
ostrilan_result RefuseArgument(const char* why) noexcept;

/// The thread's detail (empty before its first failed call).
const char* LastCallDetail() noexcept;

}  // namespace ClientDriverAPI
