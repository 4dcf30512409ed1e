// Writes the seed inputs of the fuzz targets: valid encodings, made by the
// library's own serializers, in the input form each target expects.
//
// Usage: FuzzSeedCorpus <directory>; writes <directory>/<target>/<seed>.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "FrameBytes.h"
#include "FuzzSupport.h"
#include "Messages/RawMessages.h"
#include "Messages/RecordSerialization.h"
#include "Messages/SerializedMessages.h"
#include "Protocol/Catalogue.h"
#include "Protocol/MessageIds.h"

namespace {

using FuzzSupport::Bytes;
using TestSupport::Concat;
using TestSupport::FrameBytes;

// Set once by main, before the first seed is made; Write puts each target's folder under it.
std::filesystem::path root;

// Creates the target's folder when it is missing and accepts one that exists, so a second run over
// the same directory replaces seeds of the same name and leaves other files alone. Binary mode
// matters: a text stream on Windows would turn each byte 10 into two bytes and spoil the encoding.
void Write(const char* target, const std::string& name, const Bytes& bytes) {
    const std::filesystem::path folder = root / target;
    std::filesystem::create_directories(folder);
    std::ofstream file(folder / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Splits messages the way the receive fuzzer's model does: a trivially copyable message becomes
// its memory image, padding included, and any other goes through its serializer. The parameter is
// a non-const reference, which a temporary cannot bind to, so callers first keep the message in a
// named variable.
template <class Msg>
Bytes PayloadOf(Msg& message) {
    if constexpr (std::is_trivially_copyable_v<Msg>) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&message);
        return Bytes(bytes, bytes + sizeof message);
    } else {
        return FuzzSupport::Encode(message);
    }
}

// Fills both maps under the same angle, 45, so one seed exercises the numeric and the image
// encoding. Fields not set here are zero, since numbers is value-initialised and info has an
// initialiser of its own.
OstrilanMeasurementsFull SampleMeasurements() {
    OstrilanMeasurementsFull full;
    OstrilanMeasurements numbers{};
    numbers.integer64 = 1;
    numbers.integer32 = 2;
    numbers.spectrum[0] = 0.5f;
    numbers.value3 = 3.0f;
    full.measurementsByAngle[static_cast<SpectrumAngle>(45)] = numbers;
    OstrilanImage image;
    image.bytes1 = {1, 2, 3};
    image.bytes2 = {4};
    image.info.value7 = 7.0;
    full.imagesByAngle[static_cast<SpectrumAngle>(45)] = image;
    return full;
}

void ByteBufferSeeds() {
    unsigned char byte = 0x7f;
    bool flag = true;
    int number = -3;
    unsigned int count = 3;
    float single = 0.25f;
    double wide = 1e10;
    std::int64_t signed64 = -1;
    std::uint64_t unsigned64 = 1ull << 40;
    std::string text = "job";
    std::u32string wideText = U"\u00e9t\u00e9";
    std::vector<unsigned char> block = {9, 8, 7};
    std::vector<std::uint64_t> numbers = {1, 2};
    std::vector<std::string> texts = {"a", ""};
    std::map<int, std::string> byNumber = {{1, "one"}, {2, "two"}};
    std::map<std::uint64_t, std::vector<unsigned char>> blocks = {{5, {5, 5}}};
    // The & chain appends from left to right, so the payload holds the values in the order the
    // chain names them, from byte to blocks.
    ByteBuffer buffer(0, true);
    (void)(buffer & byte & flag & number & count & single & wide & signed64 & unsigned64 & text & wideText & block &
           numbers & texts & byNumber & blocks);
    const Bytes payload(buffer.Data(), buffer.Data() + buffer.Size());
    // The prefix is 16 bytes: a leading 15, then the codes 0 to 14. The leading byte equals both
    // the number of codes after it and the number of values in the chain above, so a value added
    // there concerns all three.
    Bytes operations = {15};
    for (unsigned char operation = 0; operation < 15; ++operation) operations.push_back(operation);
    Write("ByteBufferFuzzer", "every-type", Concat({operations, payload}));
    // The operations stay complete while the payload loses its last 3 bytes, so the values written
    // last no longer fit.
    Write("ByteBufferFuzzer", "every-type-cut", Concat({operations, Bytes(payload.begin(), payload.end() - 3)}));
}

// The input is one selector byte and the bare payload, without a frame header. Taking the message
// by value gives PayloadOf the named object it needs.
template <class Msg>
void PayloadSeed(unsigned char selector, const char* name, Msg message) {
    Write("MessagePayloadFuzzer", name, Concat({{selector}, PayloadOf(message)}));
}

void MessagePayloadSeeds() {
    PayloadSeed(0, "add-job", MsgAddJob{"job", "data", 5});
    PayloadSeed(1, "delete-job", MsgDeleteJob{"job"});
    PayloadSeed(2, "do-job", MsgDoJob{"job"});
    PayloadSeed(3, "get-measure", MsgGetMeasure{"job"});
    PayloadSeed(4, "get-sample", MsgGetSample{"job", 2});
    PayloadSeed(5, "user-message", MsgUserMessage{U"hello"});
    PayloadSeed(6, "answer-job-info", MsgAnswerJobInfo{0, {{"job", 1, -1, true}, {"", 0, 0, false}}});
    PayloadSeed(7, "answer-get-log", MsgAnswerGetLog{0, "line one\nline two"});
    PayloadSeed(8, "answer-get-measure", MsgAnswerGetMeasure{0, SampleMeasurements()});
    PayloadSeed(9, "answer-get-sample", MsgAnswerGetSample{1, SampleMeasurements()});
}

// In the fuzzer's model a single call consumes both frames: it passes over the first because of
// its type and fills the message from the second.
template <class Msg>
void AnswerSeed(unsigned char selector, const char* name, std::uint64_t type, Msg answer) {
    // An unexpected frame first, which the client reports and drops.
    MsgAnswer other{0};
    // The first frame must differ in type from the awaited one, or it would be taken as the
    // answer. It carries type 3, except when 3 itself is awaited: then it carries 7.
    const Bytes stream = Concat({FrameBytes(type == 3 ? 7 : 3, PayloadOf(other)), FrameBytes(type, PayloadOf(answer))});
    Write("ReceiveMessageFuzzer", name, Concat({{selector}, stream}));
}

// Each selector is an index into the answers table of ReceiveMessageFuzzer.cpp, so 7 awaits
// GetMeasure. Reordering that table raises no error here; the fuzzer would merely await a type
// that the seed's second frame does not carry.
void ReceiveMessageSeeds() {
    AnswerSeed(0, "connect", MessageId::ConnectAnswer, MsgAnswer{0});
    AnswerSeed(1, "delete-job", MessageId::DeleteJob, MsgAnswer{1});
    AnswerSeed(2, "add-job", MessageId::AddJob, MsgAnswer{0});
    AnswerSeed(3, "do-job", MessageId::DoJob, MsgAnswer{0});
    AnswerSeed(4, "cancel", MessageId::Cancel, MsgAnswer{0});
    AnswerSeed(5, "user-message", MessageId::UserMessage, MsgAnswer{0});
    AnswerSeed(6, "job-info", MessageId::GetJobs, MsgAnswerJobInfo{0, {{"job", 1, -1, true}}});
    AnswerSeed(7, "get-measure", MessageId::GetMeasure, MsgAnswerGetMeasure{0, SampleMeasurements()});
    AnswerSeed(8, "get-sample", MessageId::GetSample, MsgAnswerGetSample{0, SampleMeasurements()});
    AnswerSeed(9, "get-log", MessageId::GetLog, MsgAnswerGetLog{0, "log"});
}

// A typical value of each request; a request added to the catalogue without
// one here does not compile.
MsgConnect SampleRequest(MsgConnect) {
    // The unnamed argument only selects the overload by its type; its value is not read.
    MsgConnect connect;
    connect.connectParameter = ConnectParameter;
    return connect;
}
MsgNetConnect SampleRequest(MsgNetConnect) {
    MsgNetConnect netConnect;
    netConnect.connectParameter = ConnectParameter;
    return netConnect;
}
MsgGetJobs SampleRequest(MsgGetJobs) { return {}; }
MsgTerminate SampleRequest(MsgTerminate) { return {}; }
MsgCancel SampleRequest(MsgCancel) { return {}; }
MsgGetLog SampleRequest(MsgGetLog) { return {}; }
MsgAddJob SampleRequest(MsgAddJob) { return {"job", "data", 1}; }
MsgDeleteJob SampleRequest(MsgDeleteJob) { return {"job"}; }
MsgDoJob SampleRequest(MsgDoJob) { return {"job"}; }
MsgGetMeasure SampleRequest(MsgGetMeasure) { return {"job"}; }
MsgGetSample SampleRequest(MsgGetSample) { return {"job", 3}; }
MsgUserMessage SampleRequest(MsgUserMessage) { return {U"hi"}; }

// These inputs are plain frame streams with no selector byte in front.
void HandlerDispatchSeeds() {
    // Every request of the catalogue once, terminate last as in a session.
    Bytes session;
    Bytes terminate;
    Protocol::ForEachExchange([&](auto exchange) {
        using Exchange = decltype(exchange);
        auto request = SampleRequest(typename Exchange::Request{});
        const Bytes frame = FrameBytes(Exchange::requestId, PayloadOf(request));
        // Terminate's frame is set aside and appended after the loop, so it comes last wherever
        // the catalogue lists it.
        Bytes& into = Exchange::requestId == MessageId::Terminate ? terminate : session;
        into.insert(into.end(), frame.begin(), frame.end());
    });
    session.insert(session.end(), terminate.begin(), terminate.end());
    Write("HandlerDispatchFuzzer", "every-request", session);
    // A frame nobody handles ends the loop inside the frame; the next call reads its payload.
    MsgDoJob doJob = SampleRequest(MsgDoJob{});
    MsgGetLog getLog = SampleRequest(MsgGetLog{});
    // The payload of the type 99 frame is itself a complete DoJob frame, so a reader that resumes
    // right after the outer header meets a valid header there, and GetLog's frame after it.
    Write("HandlerDispatchFuzzer", "unknown-type",
          Concat({FrameBytes(99, FrameBytes(MessageId::DoJob, PayloadOf(doJob))),
                  FrameBytes(MessageId::GetLog, PayloadOf(getLog))}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    // Must come before the seed functions, because Write builds its paths from root.
    root = argv[1];
    ByteBufferSeeds();
    MessagePayloadSeeds();
    ReceiveMessageSeeds();
    HandlerDispatchSeeds();
    return 0;
}
