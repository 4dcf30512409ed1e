/*
 * Turns a sequence of recorded frames into lines of text about what is wrong with them. Take
 * numbers each frame, reports its own faults and enters it into the pairing of requests and
 * answers. What the pairing leaves over is known only at the end, so Finish has to come after the
 * last Take. CheckRecording runs the same checker over frames already in memory.
 */
#include "Recording/RecordingCheck.h"

#include "Recording/FrameDecoding.h"

namespace Recording {
namespace {

const char* RequestName(std::uint64_t type) {
    for (const auto* exchange : Protocol::ExchangeDescriptions)
        if (exchange->requestId == type) return exchange->name;
    return "?";
}

std::string FrameName(std::size_t index) { return "frame " + std::to_string(index + 1); }

}  // namespace

void RecordingChecker::Take(const RecordedFrame& frame) {
    const std::size_t index = frames_++;
    const FrameDecoding decoding = DecodeFrame(frame, [](auto&) {});
    const bool sent = frame.direction == Direction::Sent;
    const std::string name =
        FrameName(index) + (decoding.exchange != nullptr
                                ? std::string(" (") + decoding.exchange->name + (sent ? " request)" : " answer)")
                                : std::string());
    if (!decoding.problem.empty()) problem_(name + ": " + decoding.problem);
    // The recorder ends a segment where its frame ends, so stream bytes behind the frame in the
    // same segment mean that the header announces fewer bytes than were written with it.
    if (!frame.endsWithSegment)
        problem_(name + ": its header announces " + std::to_string(frame.size) +
                 " payload bytes, but the bytes appended with it go on after them");
    // The index goes into the queue with the type, so that Finish can name the frame of a request
    // left waiting.
    if (sent)
        waiting_.Sent(frame.type, index);
    else if (waiting_.Received(frame.type).request == NoFrame)
        strayAnswers_.push_back({index, frame.type});
}

void RecordingChecker::Finish(const RecordingEnd& end) {
    for (const AnswerQueues::Waiting& request : waiting_.Unanswered())
        problem_(FrameName(request.request) + " (" + RequestName(request.type) + " request): no answer follows it");
    for (const Stray& stray : strayAnswers_)
        problem_(FrameName(stray.frame) + ": an answer of type " + std::to_string(stray.type) +
                 " that no request awaits");
    if (end.cut) problem_("the recording is cut short: " + end.cutReason);
}

std::vector<std::string> CheckRecording(const RecordingContents& contents) {
    std::vector<std::string> problems;
    if (!contents.error.empty()) problems.push_back(contents.error);
    RecordingChecker checker([&problems](const std::string& problem) { problems.push_back(problem); });
    for (const RecordedFrame& frame : contents.frames) checker.Take(frame);
    // end.error stays empty: the error is already first in the list.
    RecordingEnd end;
    end.frames = contents.frames.size();
    end.cut = contents.cut;
    end.cutReason = contents.cutReason;
    checker.Finish(end);
    return problems;
}

}  // namespace Recording
