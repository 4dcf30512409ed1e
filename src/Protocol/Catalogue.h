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

/// One exchange as types, for the registrations.
template <std::uint64_t RequestId, class RequestType, std::uint64_t AnswerId, class AnswerType>
struct Exchange {
    using Request = RequestType;
    using Answer = AnswerType;
    static constexpr std::uint64_t requestId = RequestId;
    static constexpr std::uint64_t answerId = AnswerId;
    static constexpr bool answered = !std::is_void_v<AnswerType>;
};

/// A list of types; EndOfList closes the catalogue's, so that every entry
/// can end with a comma.
template <class... Types>
struct TypeList {};
struct EndOfList {};

#define OSTRILAN_PROTOCOL_EXCHANGE_TYPE(name, requestId, Request, answerId, Answer) \
    Exchange<requestId, Request, answerId, Answer>,
using Exchanges = TypeList<OSTRILAN_PROTOCOL_EXCHANGES(OSTRILAN_PROTOCOL_EXCHANGE_TYPE) EndOfList>;
#undef OSTRILAN_PROTOCOL_EXCHANGE_TYPE

namespace detail {

template <class Entry, class Visit>
void VisitEntry(Visit& visit) {
    if constexpr (!std::is_same_v<Entry, EndOfList>) visit(Entry{});
}

template <class Visit, class... Entries>
void VisitEntries(Visit& visit, TypeList<Entries...>) {
    (VisitEntry<Entries>(visit), ...);
}

}  // namespace detail

/// Calls `visit(Exchange<...>{})` for every exchange of the catalogue, in
/// the catalogue's order.
template <class Visit>
void ForEachExchange(Visit&& visit) {
    detail::VisitEntries(visit, Exchanges{});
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

#define OSTRILAN_PROTOCOL_EXCHANGE_DESCRIPTION(name, requestId, Request, answerId, Answer) \
    ExchangeDescription{#name,                                                             \
                        requestId,                                                         \
                        #Request,                                                          \
                        EncodingOf<Request>(),                                             \
                        RawSizeOf<Request>(),                                              \
                        answerId,                                                          \
                        #Answer,                                                           \
                        EncodingOf<Answer>(),                                              \
                        RawSizeOf<Answer>()},
inline constexpr ExchangeDescription ExchangeDescriptions[] = {
    OSTRILAN_PROTOCOL_EXCHANGES(OSTRILAN_PROTOCOL_EXCHANGE_DESCRIPTION)};
#undef OSTRILAN_PROTOCOL_EXCHANGE_DESCRIPTION

}  // namespace Protocol
