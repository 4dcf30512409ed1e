#include "Recording/RecordingCheck.h"

#include "Recording/FrameDecoding.h"

namespace Recording {
namespace {

const Protocol::ExchangeDescription* RequestOf(std::uint64_t type) {
    for (const auto& exchange : Protocol::ExchangeDescriptions)
        if (exchange.requestId == type) return &exchange;
    return nullptr;
}

std::string FrameName(std::size_t index) { return "frame " + std::to_string(index + 1); }

}  // namespace

Pairing PairExchanges(const std::vector<RecordedFrame>& frames) {
    Pairing pairing;
    std::vector<std::size_t> waiting;  // indexes into pairing.exchanges, oldest first
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const RecordedFrame& frame = frames[i];
        if (frame.direction == Direction::Sent) {
            const auto* exchange = RequestOf(frame.type);
            RecordedExchange entry;
            entry.request = i;
            entry.answerDue = exchange != nullptr && exchange->answerId != 0;
            if (entry.answerDue) waiting.push_back(pairing.exchanges.size());
            pairing.exchanges.push_back(entry);
            continue;
        }
        bool paired = false;
        for (auto at = waiting.begin(); at != waiting.end(); ++at) {
            RecordedExchange& entry = pairing.exchanges[*at];
            if (RequestOf(frames[entry.request].type)->answerId != frame.type) continue;
            entry.answer = i;
            waiting.erase(at);
            paired = true;
            break;
        }
        if (!paired) pairing.strayAnswers.push_back(i);
    }
    return pairing;
}

std::vector<std::string> CheckRecording(const RecordingContents& contents) {
    std::vector<std::string> problems;
    if (!contents.error.empty()) problems.push_back(contents.error);
    const auto& frames = contents.frames;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FrameDecoding decoding = DecodeFrame(frames[i], [](auto&) {});
        const std::string name =
            FrameName(i) + (decoding.exchange != nullptr
                                ? std::string(" (") + decoding.exchange->name +
                                      (frames[i].direction == Direction::Sent ? " request)" : " answer)")
                                : std::string());
        if (!decoding.problem.empty()) problems.push_back(name + ": " + decoding.problem);
        if (!frames[i].endsWithSegment)
            problems.push_back(name + ": its header announces " + std::to_string(frames[i].size) +
                               " payload bytes, but the bytes appended with it go on after them");
    }
    const Pairing pairing = PairExchanges(frames);
    for (const RecordedExchange& exchange : pairing.exchanges) {
        if (!exchange.answerDue || exchange.answer != NoFrame) continue;
        problems.push_back(FrameName(exchange.request) + " (" + RequestOf(frames[exchange.request].type)->name +
                           " request): no answer follows it");
    }
    for (std::size_t stray : pairing.strayAnswers)
        problems.push_back(FrameName(stray) + ": an answer of type " + std::to_string(frames[stray].type) +
                           " that no request awaits");
    if (contents.cut) problems.push_back("the recording is cut short: " + contents.cutReason);
    return problems;
}

}  // namespace Recording
