// What a recording says as exchanges: each request paired with its answer,
// and the problems `ostrilan recording check` lists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Recording/RecordingReader.h"

namespace Recording {

constexpr std::size_t NoFrame = static_cast<std::size_t>(-1);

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
Pairing PairExchanges(const std::vector<RecordedFrame>& frames);

/// Every problem of the recording, one line each ("frame 4: ..." with the
/// frame's number from 1); empty for a clean recording.
std::vector<std::string> CheckRecording(const RecordingContents& contents);

}  // namespace Recording
