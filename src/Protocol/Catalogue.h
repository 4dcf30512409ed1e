// The protocol's catalogue: every request, the structure it travels in, and
// the id and structure of its answer, named once. The client's and the
// service's registrations, the fuzzers' seeds and the checks of the protocol
// document and the dissector are all made from this list.
//
// A structure travels raw (its bytes as they lie) when it is plain, and
// serialized through its SerializeMessage otherwise: the catalogue derives
// the encoding from the structure, so the two cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Messages/RawMessages.h"
#include "Messages/SerializedMessages.h"
#include "Protocol/MessageIds.h"

namespace Protocol {

// X(name, request id, request structure, answer id, answer structure); a
// request without an answer has answer id 0 and the answer structure void.
#define OSTRILAN_PROTOCOL_EXCHANGES(X)                                                              \
    X(Connect, MessageId::Connect, MsgConnect, MessageId::ConnectAnswer, MsgAnswer)                 \
    X(GetJobs, MessageId::GetJobs, MsgGetJobs, MessageId::GetJobs, MsgAnswerJobInfo)                \
    X(Terminate, MessageId::Terminate, MsgTerminate, 0, void)                                       \
    X(DeleteJob, MessageId::DeleteJob, MsgDeleteJob, MessageId::DeleteJob, MsgAnswer)               \
    X(GetMeasure, MessageId::GetMeasure, MsgGetMeasure, MessageId::GetMeasure, MsgAnswerGetMeasure) \
    X(GetSample, MessageId::GetSample, MsgGetSample, MessageId::GetSample, MsgAnswerGetSample)      \
    X(NetConnect, MessageId::NetConnect, MsgNetConnect, MessageId::ConnectAnswer, MsgAnswer)        \
    X(AddJob, MessageId::AddJob, MsgAddJob, MessageId::AddJob, MsgAnswer)                           \
    X(DoJob, MessageId::DoJob, MsgDoJob, MessageId::DoJob, MsgAnswer)                               \
    X(Cancel, MessageId::Cancel, MsgCancel, MessageId::Cancel, MsgAnswer)                           \
    X(UserMessage, MessageId::UserMessage, MsgUserMessage, MessageId::UserMessage, MsgAnswer)       \
    X(GetLog, MessageId::GetLog, MsgGetLog, MessageId::GetLog, MsgAnswerGetLog)

enum class Encoding : std::uint8_t { None, Raw, Serialized };

/// How a structure travels; None for the answer of a request that has none.
template <class Msg>
constexpr Encoding EncodingOf() {
    if constexpr (std::is_void_v<Msg>)
        return Encoding::None;
    else
        return std::is_trivially_copyable_v<Msg> ? Encoding::Raw : Encoding::Serialized;
}

/// The byte count of a raw structure; 0 for a serialized one or none.
template <class Msg>
constexpr std::size_t RawSizeOf() {
    if constexpr (EncodingOf<Msg>() == Encoding::Raw)
        return sizeof(Msg);
    else
        return 0;
}

/// One exchange as plain data, for documents, dissectors and their checks.
struct ExchangeDescription {
    const char* name;
    std::uint64_t requestId;
    const char* request;
    Encoding requestEncoding;
    std::size_t requestRawSize;
    std::uint64_t answerId;  ///< 0: no answer
    const char* answer;
    Encoding answerEncoding;
    std::size_t answerRawSize;
};

/// Each exchange's description under the exchange's name
/// (Described::GetJobs), made from its catalogue entry.
namespace Described {
#define OSTRILAN_PROTOCOL_EXCHANGE_DESCRIPTION(name, requestId, Request, answerId, Answer) \
    inline constexpr ExchangeDescription name{#name,                                       \
                                              requestId,                                   \
                                              #Request,                                    \
                                              EncodingOf<Request>(),                       \
                                              RawSizeOf<Request>(),                        \
                                              answerId,                                    \
                                              #Answer,                                     \
                                              EncodingOf<Answer>(),                        \
                                              RawSizeOf<Answer>()};
OSTRILAN_PROTOCOL_EXCHANGES(OSTRILAN_PROTOCOL_EXCHANGE_DESCRIPTION)
#undef OSTRILAN_PROTOCOL_EXCHANGE_DESCRIPTION
}  // namespace Described

/// One exchange as types, for the registrations, with its own description.
template <const ExchangeDescription& Description, class RequestType, class AnswerType>
struct Exchange {
    using Request = RequestType;
    using Answer = AnswerType;
    static constexpr const ExchangeDescription& description = Description;
    static constexpr std::uint64_t requestId = Description.requestId;
    static constexpr std::uint64_t answerId = Description.answerId;
    static constexpr bool answered = !std::is_void_v<AnswerType>;
};

/// Calls `visit(Exchange<...>{})` for every exchange of the catalogue, in
/// the catalogue's order.
template <class Visit>
void ForEachExchange(Visit&& visit) {
#define OSTRILAN_PROTOCOL_VISIT_EXCHANGE(name, requestId, Request, answerId, Answer) \
    visit(Exchange<Described::name, Request, Answer>{});
    OSTRILAN_PROTOCOL_EXCHANGES(OSTRILAN_PROTOCOL_VISIT_EXCHANGE)
#undef OSTRILAN_PROTOCOL_VISIT_EXCHANGE
}

/// Every exchange's description, in the catalogue's order.
#define OSTRILAN_PROTOCOL_EXCHANGE_ADDRESS(name, requestId, Request, answerId, Answer) &Described::name,
inline constexpr const ExchangeDescription* ExchangeDescriptions[] = {
    OSTRILAN_PROTOCOL_EXCHANGES(OSTRILAN_PROTOCOL_EXCHANGE_ADDRESS)};
#undef OSTRILAN_PROTOCOL_EXCHANGE_ADDRESS

}  // namespace Protocol
