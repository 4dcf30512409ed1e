#include "ClientDriverAPI/CallDetail.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace ClientDriverAPI {
namespace {

// Fixed buffers: gathering a cause must not allocate (a report may be about
// memory that was not to be had), and the thread's storage needs no
// destructor, which keeps thread exit trivial in the DLL as well.
constexpr std::size_t CausesCapacity = 1536;
constexpr std::size_t DetailCapacity = 2048;
constexpr std::size_t SubjectShown = 80;  // bytes of a job name or path in the detail

struct ThreadCalls {
    int depth = 0;
    const char* function = nullptr;
    const char* subject = nullptr;
    std::size_t causesLength = 0;
    char causes[CausesCapacity] = {};
    char detail[DetailCapacity] = {};
};

thread_local ThreadCalls calls;

// Appends `text` to `buffer` (NUL-terminated, `length` used), cut where it is full.
void Append(char* buffer, std::size_t capacity, std::size_t& length, const char* text) {
    const std::size_t room = capacity - 1 - length;
    std::size_t size = std::strlen(text);
    if (size > room) size = room;
    std::memcpy(buffer + length, text, size);
    length += size;
    buffer[length] = '\0';
}

void ComposeDetail(ostrilan_result result) {
    std::size_t length = 0;
    calls.detail[0] = '\0';
    Append(calls.detail, DetailCapacity, length, calls.function);
    if (calls.subject != nullptr) {
        char quoted[SubjectShown + 8];
        const bool cut = std::strlen(calls.subject) > SubjectShown;
        std::snprintf(quoted, sizeof quoted, " \"%.*s%s\"", static_cast<int>(SubjectShown), calls.subject,
                      cut ? "..." : "");
        Append(calls.detail, DetailCapacity, length, quoted);
    }
    Append(calls.detail, DetailCapacity, length, ": ");
    Append(calls.detail, DetailCapacity, length, ostrilan_result_text(result));
    if (calls.causesLength > 0) {
        Append(calls.detail, DetailCapacity, length, " (");
        Append(calls.detail, DetailCapacity, length, calls.causes);
        Append(calls.detail, DetailCapacity, length, ")");
    }
}

}  // namespace

CallDetail::CallDetail(const char* function, const char* subject) noexcept : outermost_(calls.depth == 0) {
    ++calls.depth;
    if (!outermost_) return;
    calls.function = function;
    calls.subject = subject;
    calls.causesLength = 0;
    calls.causes[0] = '\0';
}

CallDetail::~CallDetail() { --calls.depth; }

ostrilan_result CallDetail::End(ostrilan_result result) const noexcept {
    if (!outermost_) return result;
    if (result == OSTRILAN_OK)
        calls.detail[0] = '\0';
    else
        ComposeDetail(result);
    return result;
}

void NoteCause(const char* cause) noexcept {
    if (calls.depth == 0 || cause == nullptr) return;
    if (calls.causesLength > 0) Append(calls.causes, CausesCapacity, calls.causesLength, "; ");
    Append(calls.causes, CausesCapacity, calls.causesLength, cause);
}

ostrilan_result RefuseArgument(const char* why) noexcept {
    NoteCause(why);
    return OSTRILAN_INVALID_ARGUMENT;
}

const char* LastCallDetail() noexcept { return calls.detail; }

}  // namespace ClientDriverAPI
