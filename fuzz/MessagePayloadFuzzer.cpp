// Reads the input as the payload of one serialized message of the catalogue,
// each request and each answer in turn as the first byte picks it, through an
// in-place ByteBuffer as a connection's deserializer does. A short payload
// may only throw ByteBufferException; a message that was read must write
// back to bytes that read again to the same message, and, for messages
// without bools or maps, to exactly the bytes it was read from. A job list
// is also read as the C interface reads it, into its C form, which must
// hold the same jobs, or throw where the list throws.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ByteBuffer/ByteBuffer.h"
#include "ClientDriverAPI/CJobList.h"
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

// The C interface's reading of a job list against the class's.
void JobListBothWays(const std::uint8_t* payload, std::size_t size, bool canonical) {
    RoundTrip<MsgAnswerJobInfo>(payload, size, canonical);
    MsgAnswerJobInfo list;
    bool listThrew = false;
    try {
        FuzzSupport::Decode(payload, size, list);
    } catch (const ByteBufferException&) {
        listThrew = true;
    }
    ClientDriverAPI::CJobListAnswer cList;
    bool cThrew = false;
    try {
        ByteBuffer buffer(ByteBuffer::InPlace{}, payload, size);
        ClientDriverAPI::DecodeJobList(buffer, cList);
    } catch (const ByteBufferException&) {
        cThrew = true;
    }
    Check(listThrew == cThrew, "the C job list and the class's list differ in throwing");
    if (cThrew) return;
    ostrilan_job_list* out = cList.HandOut();
    Check(out != nullptr && out->count == list.jobs.size() && cList.status == list.status,
          "the C job list differs in its count or status");
    for (std::size_t i = 0; i < list.jobs.size(); ++i) {
        const ostrilan_job& job = out->jobs[i];
        const JobAdvancedInfo& expected = list.jobs[i];
        Check(std::string(job.name, job.name_size) == expected.name && job.name[job.name_size] == '\0' &&
                  job.unsigned_value == expected.unsignedValue && job.signed_value == expected.signedValue &&
                  (job.flag != 0) == expected.flag,
              "a job of the C list differs");
    }
    ostrilan_job_list_free(out);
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
    {&JobListBothWays, false},  // bool flag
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
