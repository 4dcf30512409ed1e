// The problems `ostrilan recording check` lists: frames that are malformed,
// requests without answers and answers without requests (paired as
// AnswerQueues pairs them; a cancel sent while a do-job waits is answered
// first, which the pairing allows), and a file cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Recording/AnswerQueues.h"
#include "Recording/RecordingReader.h"

namespace Recording {

/// The check of a recording, frame by frame as they are read: each problem
/// is handed on as it is found, one line each ("frame 4: ..." with the
/// frame's number from 1); only the requests awaiting answers and the
/// answers that none awaits are kept until the end.
class RecordingChecker {
public:
    explicit RecordingChecker(std::function<void(const std::string&)> problem) : problem_(std::move(problem)) {}

    /// Checks the frame itself; its problems are handed on at once.
    void Take(const RecordedFrame& frame);

    /// Hands on the problems of the whole: the requests never answered, the
    /// answers no request awaited, and a cut as `end` says. `end.error` is
    /// the caller's to report.
    void Finish(const RecordingEnd& end);

private:
    struct Stray {
        std::size_t frame;
        std::uint64_t type;
    };
    std::function<void(const std::string&)> problem_;
    std::size_t frames_ = 0;
    std::vector<Stray> strayAnswers_;
    AnswerQueues waiting_;
};

/// Every problem of a recording read whole, the error that ended reading it
/// first; empty for a clean recording.
std::vector<std::string> CheckRecording(const RecordingContents& contents);

}  // namespace Recording
