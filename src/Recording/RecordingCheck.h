// What a recording says as exchanges: each request paired with its answer,
// and the problems `ostrilan recording check` lists.
#pragma once

#include <cstddef>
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

/// The check of a recording, frame by frame as they are read: it keeps the
/// problems found and the requests awaiting answers, not the frames.
class RecordingChecker {
public:
    void Take(const RecordedFrame& frame);

    /// Every problem of the recording, one line each ("frame 4: ..." with the
    /// frame's number from 1); empty for a clean recording. `end` is how
    /// reading it ended.
    std::vector<std::string> Finish(const RecordingEnd& end) const;

private:
    std::size_t frames_ = 0;
    std::vector<std::string> frameProblems_;
    std::vector<std::string> strayAnswers_;
    AnswerQueues waiting_;
};

/// RecordingChecker's problems of a recording read whole.
std::vector<std::string> CheckRecording(const RecordingContents& contents);

}  // namespace Recording
