// Feeds the input, as a driver service would send it, to a client connection
// that waits for one answer after another with ReceiveMessage. The first byte
// picks the answer awaited; the rest is the byte stream. Each call's result
// and the message it fills are checked against a model of the frame format,
// every payload block must be released whatever the outcome (the link keeps
// only its decode window), and the calls
// must go on until the peer's bytes are used up, never hang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "FuzzSupport.h"
#include "LoopbackLink.h"
#include "Messages/RawMessages.h"
#include "Messages/SerializedMessages.h"
#include "Network/Connection.h"
#include "Protocol/MessageIds.h"

namespace {

using FuzzSupport::Bytes;
using FuzzSupport::Check;
using FuzzSupport::PeerStream;

enum class Outcome { Filled, NotFilled, ShortPayload };

struct Result {
    Outcome outcome = Outcome::NotFilled;
    Bytes content;  // the message's bytes (raw) or its encoding (serialized), when filled
};

/// What one ReceiveMessage call for `awaited` should do with the stream.
template <class Msg>
Result Predict(PeerStream& stream, std::uint64_t awaited) {
    for (;;) {
        Network::MessageHeader header;
        if (!stream.TakeHeader(header)) return {};
        // A serialized answer that is awaited is decoded while it arrives and
        // needs no block of its size; any other payload above the limit gets
        // no memory and is skipped.
        const bool streamed = header.type == awaited && !std::is_trivially_copyable_v<Msg>;
        if (header.size > FuzzSupport::AllocationLimit && !streamed) {
            stream.Skip(header.size);
            return {};
        }
        const unsigned char* payload = stream.Take(header.size);
        if (payload == nullptr) return {};
        // Another type's frame, empty or not, is reported and dropped (the
        // client registers no handler); an awaited frame must hold a payload.
        if (header.type != awaited) continue;
        if (header.size == 0) return {};
        Msg message{};
        if constexpr (std::is_trivially_copyable_v<Msg>) {
            if (header.size < sizeof(Msg)) return {};
            std::memcpy(&message, payload, sizeof(Msg));
        } else {
            try {
                FuzzSupport::Decode(payload, header.size, message);
            } catch (const ByteBufferException&) {
                return {Outcome::ShortPayload, {}};
            }
        }
        return {Outcome::Filled, FuzzSupport::ContentOf(message)};
    }
}

template <class Msg>
Result Receive(Network::Connection& connection, std::uint64_t awaited) {
    Msg message{};
    try {
        if (!connection.ReceiveMessage(awaited, message, Network::NoTimeLimit)) return {};
    } catch (const ByteBufferException&) {
        return {Outcome::ShortPayload, {}};
    }
    return {Outcome::Filled, FuzzSupport::ContentOf(message)};
}

/// The client's receive-side registrations, as it makes them after connecting.
void RegisterAnswerDeserializers(Network::Connection& connection) {
    bool registered = connection.RegisterDeserializer<MsgAnswerJobInfo>(MessageId::GetJobs, &SerializeMessage);
    registered &= connection.RegisterDeserializer<MsgAnswerGetLog>(MessageId::GetLog, &SerializeMessage);
    registered &= connection.RegisterDeserializer<MsgAnswerGetSample>(MessageId::GetSample, &SerializeMessage);
    registered &= connection.RegisterDeserializer<MsgAnswerGetMeasure>(MessageId::GetMeasure, &SerializeMessage);
    Check(registered, "registering the answer deserializers failed");
}

template <class Msg>
void AwaitAll(const std::uint8_t* bytes, std::size_t size, std::uint64_t awaited) {
    FuzzSupport::LoopbackLink link(bytes, size);
    RegisterAnswerDeserializers(link.Local());
    const std::size_t held = FuzzSupport::LiveAllocations();
    PeerStream stream(bytes, size);
    // Every call consumes at least one byte of the model, so this ends.
    do {
        const Result expected = Predict<Msg>(stream, awaited);
        const Result actual = Receive<Msg>(link.Local(), awaited);
        Check(actual.outcome == expected.outcome, "ReceiveMessage gave another outcome than the frame format says");
        Check(actual.content == expected.content, "ReceiveMessage filled the message with other content");
        // The blocks a link keeps between calls are the window it decodes
        // arriving answers through and the room for small payloads (at most
        // 64 KiB), each taken once; any other block is a payload that outlived
        // its call.
        Check(FuzzSupport::LiveAllocations() <= held + 2, "a payload block outlived its ReceiveMessage call");
    } while (stream.Remaining() > 0);
}

using Awaiting = void (*)(const std::uint8_t*, std::size_t, std::uint64_t);

struct Answer {
    std::uint64_t type;
    Awaiting await;
};

const Answer answers[] = {
    {MessageId::ConnectAnswer, &AwaitAll<MsgAnswer>},
    {MessageId::DeleteJob, &AwaitAll<MsgAnswer>},
    {MessageId::AddJob, &AwaitAll<MsgAnswer>},
    {MessageId::DoJob, &AwaitAll<MsgAnswer>},
    {MessageId::Cancel, &AwaitAll<MsgAnswer>},
    {MessageId::UserMessage, &AwaitAll<MsgAnswer>},
    {MessageId::GetJobs, &AwaitAll<MsgAnswerJobInfo>},
    {MessageId::GetMeasure, &AwaitAll<MsgAnswerGetMeasure>},
    {MessageId::GetSample, &AwaitAll<MsgAnswerGetSample>},
    {MessageId::GetLog, &AwaitAll<MsgAnswerGetLog>},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::InstallHooks();
    if (size == 0) return 0;
    const Answer& answer = answers[data[0] % (sizeof answers / sizeof answers[0])];
    answer.await(data + 1, size - 1, answer.type);
    return 0;
}
