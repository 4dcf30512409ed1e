/*
 * Sent files each request under the answer id the catalogue gives its type, and Received pops the
 * front of that id's queue, so requests must be noted in stream order and before their answers.
 */
#include "Recording/AnswerQueues.h"

#include <algorithm>

#include "Protocol/Catalogue.h"

namespace Recording {

bool AnswerQueues::Sent(std::uint64_t type, std::size_t request) {
    for (const auto* exchange : Protocol::ExchangeDescriptions) {
        if (exchange->requestId != type) continue;
        if (exchange->answerId == 0) return false;
        queues_[exchange->answerId].push_back({request, type});
        return true;
    }
    return false;
}

AnswerQueues::Waiting AnswerQueues::Received(std::uint64_t answerType) {
    const auto queue = queues_.find(answerType);
    if (queue == queues_.end() || queue->second.empty()) return {};
    const Waiting earliest = queue->second.front();
    queue->second.pop_front();
    return earliest;
}

std::vector<AnswerQueues::Waiting> AnswerQueues::Unanswered() const {
    std::vector<Waiting> waiting;
    for (const auto& queue : queues_) waiting.insert(waiting.end(), queue.second.begin(), queue.second.end());
    // The map walks by answer id, so request 1 of type 2 and request 2 of type 1 arrive here as 2,
    // 1.
    std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) { return a.request < b.request; });
    return waiting;
}

}  // namespace Recording
