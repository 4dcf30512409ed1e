// Reads the input as the payload of one serialized message of the catalogue,
// each request and each answer in turn as the first byte picks it, through an
// in-place ByteBuffer as a connection's deserializer does. A short payload
// may only throw ByteBufferException; a message that was read must write
// back to bytes that read again to the same message, and, for messages
// without bools or maps, to exactly the bytes it was read from.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "Messages/SerializedMessages.h"

namespace {

using FuzzSupport::Bytes;
using FuzzSupport::Check;

template <class Msg>
void RoundTrip(const std::uint8_t* payload, std::size_t size, bool canonical) {
    Msg message;
    std::size_t consumed = 0;
    try {
        consumed = FuzzSupport::Decode(payload, size, message);
    } catch (const ByteBufferException&) {
        return;  // a short payload: the one failure a payload may cause
    }
    const Bytes written = FuzzSupport::Encode(message);
    if (canonical) Check(written == Bytes(payload, payload + consumed), "a message writes back to other bytes");
    Msg again;
    Check(FuzzSupport::Decode(written.data(), written.size(), again) == written.size(),
          "a written message reads back leaving bytes over");
    Check(FuzzSupport::Encode(again) == written, "a round trip changed the message");
}

using Exercise = void (*)(const std::uint8_t*, std::size_t, bool);

struct Entry {
    Exercise exercise;
    bool canonical;
};

const Entry catalogue[] = {
    {&RoundTrip<MsgAddJob>, true},
    {&RoundTrip<MsgDeleteJob>, true},
    {&RoundTrip<MsgDoJob>, true},
    {&RoundTrip<MsgGetMeasure>, true},
    {&RoundTrip<MsgGetSample>, true},
    {&RoundTrip<MsgUserMessage>, true},
    {&RoundTrip<MsgAnswerJobInfo>, false},  // bool flag
    {&RoundTrip<MsgAnswerGetLog>, true},
    {&RoundTrip<MsgAnswerGetMeasure>, false},  // maps
    {&RoundTrip<MsgAnswerGetSample>, false},   // maps
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Entry& entry = catalogue[data[0] % (sizeof catalogue / sizeof catalogue[0])];
    entry.exercise(data + 1, size - 1, entry.canonical);
    return 0;
}
