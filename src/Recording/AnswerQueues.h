// Pairing a recording's answers with its requests as the frames come: each
// answer goes with the earliest request still awaiting an answer of its id
// (an answer of id 1 with a connect or a net connect). One queue per answer
// id, so that a frame costs the same however many requests wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace Recording {

constexpr std::size_t NoFrame = static_cast<std::size_t>(-1);

class AnswerQueues {
public:
    /// A request awaiting its answer: the caller's number for it, and its type.
    struct Waiting {
        std::size_t request = NoFrame;
        std::uint64_t type = 0;
    };

    /// Notes the request numbered `request` (numbers grow request by
    /// request); false when the catalogue has no answer to its type, so that
    /// it awaits none.
    bool Sent(std::uint64_t type, std::size_t request);

    /// Takes the earliest request awaiting an answer of `answerType` off its
    /// queue; its `request` is NoFrame when none awaits one.
    Waiting Received(std::uint64_t answerType);

    /// The requests still awaiting an answer, in the order they were sent.
    std::vector<Waiting> Unanswered() const;

private:
    std::map<std::uint64_t, std::deque<Waiting>> queues_;  ///< by answer id
};

}  // namespace Recording
