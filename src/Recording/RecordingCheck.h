// What a recording says as exchanges: each request paired with its answer,
// and the problems `ostrilan recording check` lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Recording/AnswerQueues.h"
#include "Recording/RecordingReader.h"

namespace Recording {

/// One request of the recording and the answer paired with it.
struct RecordedExchange {
    std::size_t request = NoFrame;  ///< index into the frames
    std::size_t answer = NoFrame;   ///< NoFrame: none came (or none is due)
    bool answerDue = false;         ///< the catalogue has an answer to this request
};

struct Pairing {
    std::vector<RecordedExchange> exchanges;  ///< one per sent frame, in order
    std::vector<std::size_t> strayAnswers;    ///< received frames that answer no request
};

/// Pairs every answer with the earliest request still awaiting an answer
/// under that id (an answer of id 1 goes with a connect or a net connect).
/// A cancel sent while a do-job waits is answered first; the pairing allows it.
/// Linear in the frames.
Pairing PairExchanges(const std::vector<RecordedFrame>& frames);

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
    /// answers no request awaited, and the end of the file as `end` says
    /// (which RecordingChecker leaves to the caller when `end.error` is set).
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
