/*
 * Checks the messages' payload bytes and how decoding behaves on whole, cut, damaged and streamed
 * payloads. One sample per message type feeds the typed tests: it is encoded, the bytes are cut,
 * altered or delivered in pieces, and the decoded message is encoded again for comparison. The
 * same SerializeMessage call encodes or decodes depending on the buffer it is given. The global
 * allocation operators are replaced to keep a running total and a peak, from which the tests bound
 * the memory a decode may hold when its counts promise far more than arrives.
 */
#include "Messages/SerializedMessages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "ByteBuffer/ByteBuffer.h"
#include "ByteBuffer/EncodingHelpers.h"
#include "Messages/RecordSerialization.h"

// Counting replacements of the global allocation operators, so that a test
// can see the most memory a decode held at once. Each block carries its size
// in a header in front of it.
namespace {

// A header as long as the strictest fundamental alignment keeps the address handed out as well
// aligned as the one malloc returned.
constexpr std::size_t headerSize = alignof(std::max_align_t);
// Constant-initialized, so both counters are already zero when constructors of global objects
// allocate.
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;

// Returns null on failure, as the nothrow operators require; the throwing ones go through
// CountedAllocateOrThrow.
void* CountedAllocate(std::size_t size) noexcept {
    // Without this check the sum passed to malloc could wrap. With a 16-byte header, a request for
    // the largest size minus 15 would become malloc(0).
    if (size > static_cast<std::size_t>(-1) - headerSize) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + headerSize));
    if (block == nullptr) {
        return nullptr;
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    // Counts the size asked for, without the header, so the limits in the tests are in bytes the
    // decoder requested.
    liveBytes += size;
    if (liveBytes > peakBytes) {
        peakBytes = liveBytes;
    }
    return block + headerSize;
}

// Accepts null because deleting a null pointer is allowed. Other addresses must come from
// CountedAllocate, since the size is read from the header in front of them.
void CountedRelease(void* address) noexcept {
    if (address == nullptr) {
        return;
    }
    unsigned char* block = static_cast<unsigned char*>(address) - headerSize;
    liveBytes -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

// The ordinary forms of operator new may not return null, so failure becomes std::bad_alloc.
void* CountedAllocateOrThrow(std::size_t size) {
    void* address = CountedAllocate(size);
    if (address == nullptr) {
        throw std::bad_alloc();
    }
    return address;
}

// The most memory held at once since construction, beyond what was held then.
class AllocationPeak {
public:
    // Lowers the shared peak to the current level, so measurements must not overlap: a second
    // object would wipe out what the first had recorded.
    AllocationPeak() : base(liveBytes) { peakBytes = liveBytes; }
    std::size_t Bytes() const { return peakBytes - base; }

private:
    std::size_t base;
};

}  // namespace

// These forms have to be replaced together. A block from one of them starts behind a header, and a
// library delete would hand that inner address to free.
void* operator new(std::size_t size) { return CountedAllocateOrThrow(size); }
void* operator new[](std::size_t size) { return CountedAllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void operator delete(void* address) noexcept { CountedRelease(address); }
void operator delete[](void* address) noexcept { CountedRelease(address); }
void operator delete(void* address, std::size_t) noexcept { CountedRelease(address); }
void operator delete[](void* address, std::size_t) noexcept { CountedRelease(address); }
void operator delete(void* address, const std::nothrow_t&) noexcept { CountedRelease(address); }
void operator delete[](void* address, const std::nothrow_t&) noexcept { CountedRelease(address); }

namespace {

// Takes the message by value because SerializeMessage needs an object it may modify, while callers
// pass temporaries.
template <typename Msg>
Bytes EncodeMessage(Msg message) {
    ByteBuffer buffer(128, true);
    SerializeMessage(buffer, message);
    return Contents(buffer);
}

struct MessageBytesCase {
    const char* name;
    Bytes actual;
    const char* expected;
};

}  // namespace

// Expected bytes are written out by hand, since a round trip alone would not notice a layout
// changed the same way in both directions. Counts come first and are little-endian; for the 32-bit
// text "Hi" the count is 2 characters, not 8 bytes.
TEST(SerializedMessages, PayloadBytes) {
    const std::vector<MessageBytesCase> cases = {
        {"MsgDeleteJob J1", EncodeMessage(MsgDeleteJob{"J1"}), "02 00 00 00 4A 31"},
        {"MsgDoJob J1", EncodeMessage(MsgDoJob{"J1"}), "02 00 00 00 4A 31"},
        {"MsgGetMeasure J1", EncodeMessage(MsgGetMeasure{"J1"}), "02 00 00 00 4A 31"},
        {"MsgGetSample J1 3", EncodeMessage(MsgGetSample{"J1", 3}), "02 00 00 00 4A 31 03 00 00 00"},
        {"MsgAddJob empty texts 7", EncodeMessage(MsgAddJob{"", "", 7}), "00 00 00 00 00 00 00 00 07 00 00 00"},
        {"MsgAddJob field order", EncodeMessage(MsgAddJob{"J1", "d", 1}),
         "02 00 00 00 4A 31 01 00 00 00 64 01 00 00 00"},
        {"MsgUserMessage Hi", EncodeMessage(MsgUserMessage{U"Hi"}), "02 00 00 00 48 00 00 00 69 00 00 00"},
        {"MsgAnswerJobInfo one job", EncodeMessage(MsgAnswerJobInfo{-1, {{"J", 1, 2, false}}}),
         "FF FF FF FF 01 00 00 00 01 00 00 00 4A 01 00 00 00 02 00 00 00 00"},
        {"MsgAnswerGetLog", EncodeMessage(MsgAnswerGetLog{0xFFFFFFFE, "ok"}), "FE FF FF FF 02 00 00 00 6F 6B"},
        {"MsgAnswerGetMeasure empty", EncodeMessage(MsgAnswerGetMeasure{3, {}}), "03 00 00 00 00 00 00 00 00 00 00 00"},
        {"MsgAnswerGetSample empty", EncodeMessage(MsgAnswerGetSample{3, {}}), "03 00 00 00 00 00 00 00 00 00 00 00"},
    };
    // Sending the expected text through FromHex and Hex gives both sides the same spelling,
    // whatever the spacing in the table.
    for (const MessageBytesCase& c : cases) {
        EXPECT_EQ(Hex(c.actual), Hex(FromHex(c.expected))) << c.name;
    }
}

// Eight bytes hold a status and one zero count, twelve a status and the counts of two maps. The
// messages start with status 7, and the log with a text, so the checks show that decoding
// overwrote them.
TEST(SerializedMessages, AnswersFromZeroBytes) {
    const Bytes eight = Zeros(8);
    const Bytes twelve = Zeros(12);
    MsgAnswerJobInfo jobInfo{7, {}};
    MsgAnswerGetLog log{7, "old"};
    MsgAnswerGetSample sample{7, {}};
    MsgAnswerGetMeasure measure{7, {}};
    ByteBuffer jobBuffer(ByteBuffer::InPlace{}, eight.data(), eight.size());
    ByteBuffer logBuffer(ByteBuffer::InPlace{}, eight.data(), eight.size());
    ByteBuffer sampleBuffer(ByteBuffer::InPlace{}, twelve.data(), twelve.size());
    ByteBuffer measureBuffer(ByteBuffer::InPlace{}, twelve.data(), twelve.size());
    SerializeMessage(jobBuffer, jobInfo);
    SerializeMessage(logBuffer, log);
    SerializeMessage(sampleBuffer, sample);
    SerializeMessage(measureBuffer, measure);
    EXPECT_EQ(jobInfo.status, 0);
    EXPECT_TRUE(jobInfo.jobs.empty());
    EXPECT_EQ(log.status, 0u);
    EXPECT_EQ(log.log, "");
    EXPECT_EQ(sample.status, 0);
    EXPECT_TRUE(sample.measurements.measurementsByAngle.empty() && sample.measurements.imagesByAngle.empty());
    EXPECT_EQ(measure.status, 0);
    EXPECT_TRUE(measure.measurements.measurementsByAngle.empty() && measure.measurements.imagesByAngle.empty());
}

// The status takes bytes 0 to 3. The first map's count would then end at 8 in a buffer of 4, and
// that failed read is what the exception describes.
TEST(SerializedMessages, ShortSampleAnswerKeepsItsStatus) {
    const Bytes statusOnly = FromHex("05 00 00 00");
    ByteBuffer buffer(ByteBuffer::InPlace{}, statusOnly.data(), statusOnly.size());
    MsgAnswerGetSample answer;
    try {
        SerializeMessage(buffer, answer);
        ADD_FAILURE() << "no ByteBufferException";
    } catch (const ByteBufferException& e) {
        EXPECT_EQ(e.endPosition, 8u);
        EXPECT_EQ(e.length, 4u);
        EXPECT_EQ(e.bufferSize, 4u);
    }
    EXPECT_EQ(answer.status, 5);
}

namespace {

OstrilanMeasurementsFull SampleMeasurements() {
    OstrilanMeasurementsFull full;
    for (int angle : {-1, 0, 7}) {
        OstrilanMeasurements m{};
        // The largest product, for angle 7, is 8642239315055559864 in magnitude and still fits a
        // signed 64-bit integer.
        m.integer64 = -0x1122334455667788 * angle;
        m.integer32 = angle;
        for (int i = 0; i < 31; ++i) {
            // Multiples of a quarter are exact in a float: entry 30 at angle 7 is 7.5 + 7 = 14.5.
            m.spectrum[i] = static_cast<float>(i) * 0.25f + static_cast<float>(angle);
        }
        m.value1 = 1.5f;
        m.value2 = -2.5f;
        m.value3 = 1e30f;
        full.measurementsByAngle[SpectrumAngle(angle)] = m;
    }
    OstrilanImage image;
    // The cast keeps the low eight bits, so the pattern wraps: i = 37 gives 259, stored as 3.
    // Neighbouring bytes differ, which makes a shifted or repeated piece visible.
    for (int i = 0; i < 3000; ++i) {
        image.bytes1.push_back(static_cast<unsigned char>(i * 7));
    }
    image.bytes2.assign(100, 0xEE);
    image.info = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, -7.0};
    full.imagesByAngle[SpectrumAngle(0)] = image;
    // A default image beside the filled one puts zero block counts in the middle of the record
    // encoding.
    full.imagesByAngle[SpectrumAngle(3)] = OstrilanImage{};
    return full;
}

// Has no general definition, so a type listed in AllMessages without its own specialization fails
// to build.
template <typename Msg>
Msg Sample();

template <>
MsgAddJob Sample() {
    // The length is given because construction from the bare literal would stop at the embedded
    // zero and keep only "data".
    return {"first job", std::string("data\0with a zero", 16), 0xDEADBEEF};
}
template <>
MsgDeleteJob Sample() {
    return {"a job name longer than any small-string buffer"};
}
template <>
MsgDoJob Sample() {
    return {"J1"};
}
template <>
MsgGetMeasure Sample() {
    return {"measure me"};
}
template <>
MsgGetSample Sample() {
    return {"J2", -3};
}
template <>
MsgUserMessage Sample() {
    // The last symbol lies above U+FFFF and is still one char32_t element, so the encoded count
    // equals the number of code points.
    return {U"Gr\u00FC\u00DFe \U0001F600 from the driver"};
}
template <>
MsgAnswerJobInfo Sample() {
    MsgAnswerJobInfo answer{1, {}};
    for (unsigned int i = 0; i < 40; ++i) {
        answer.jobs.push_back(
            {"job number " + std::to_string(i) + " with a long name", i, -static_cast<int>(i), i % 2 == 0});
    }
    // Names of the lengths a list mostly holds, so that records end and start anywhere in the window.
    for (const char* name : {"J1", "job-1", "job-000001", "sixteen-bytes-16"}) {
        answer.jobs.push_back({name, 7, -7, true});
    }
    // A default job is 13 zero bytes, so the list also ends with a record of the smallest size.
    answer.jobs.push_back({});
    return answer;
}
template <>
MsgAnswerGetLog Sample() {
    return {0x80000000u, std::string(2000, 'L') + "\nlast line"};
}
template <>
MsgAnswerGetMeasure Sample() {
    return {-1, SampleMeasurements()};
}
template <>
MsgAnswerGetSample Sample() {
    return {2, SampleMeasurements()};
}

template <typename Msg>
class EveryMessage : public ::testing::Test {};

using AllMessages = ::testing::Types<MsgAddJob, MsgDeleteJob, MsgDoJob, MsgGetMeasure, MsgGetSample, MsgUserMessage,
                                     MsgAnswerJobInfo, MsgAnswerGetLog, MsgAnswerGetMeasure, MsgAnswerGetSample>;
// Names of the typed tests, in the order of AllMessages.
struct MessageNames {
    template <typename Msg>
    static std::string GetName(int index) {
        // Indexed by position without a range check: a type added to AllMessages needs its name at
        // the same place here.
        static const char* const names[] = {
            "MsgAddJob",      "MsgDeleteJob",     "MsgDoJob",        "MsgGetMeasure",       "MsgGetSample",
            "MsgUserMessage", "MsgAnswerJobInfo", "MsgAnswerGetLog", "MsgAnswerGetMeasure", "MsgAnswerGetSample"};
        return names[index];
    }
};
TYPED_TEST_SUITE(EveryMessage, AllMessages, MessageNames);

}  // namespace

// Compares encodings rather than messages, so the message types need no equality operator.
TYPED_TEST(EveryMessage, RoundTrip) {
    const Bytes bytes = EncodeMessage(Sample<TypeParam>());
    for (Reading reading : AllReadings) {
        auto buffer = MakeReader(reading, bytes);
        TypeParam decoded;
        SerializeMessage(*buffer, decoded);
        EXPECT_EQ(buffer->ReadPosition(), bytes.size()) << ReadingName(reading);
        EXPECT_EQ(EncodeMessage(decoded), bytes) << ReadingName(reading);
    }
}

// Every cut of a valid payload keeps its counts but loses bytes they announce, so it must throw, naming a
// read that would have ended inside the whole payload.
TYPED_TEST(EveryMessage, EveryTruncationThrows) {
    const Bytes bytes = EncodeMessage(Sample<TypeParam>());
    // The full length is left out, since it would decode without an exception.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        ByteBuffer buffer(ByteBuffer::InPlace{}, bytes.data(), length);
        TypeParam decoded;
        try {
            SerializeMessage(buffer, decoded);
            ADD_FAILURE() << "no ByteBufferException at length " << length;
        } catch (const ByteBufferException& e) {
            EXPECT_EQ(e.bufferSize, length);
            EXPECT_GT(e.endPosition, length);
            EXPECT_LE(e.endPosition, bytes.size());
            // The read position stays where the failed read began, so adding the requested length
            // gives the end it would have reached.
            EXPECT_EQ(e.endPosition, buffer.ReadPosition() + e.length);
        }
    }
}

// Damaged and random payloads, from a fixed seed: decoding either succeeds or throws ByteBufferException,
// and never holds more than a small multiple of the payload's size, whatever the counts announce.
TYPED_TEST(EveryMessage, HostilePayloadsFailCleanly) {
    const Bytes valid = EncodeMessage(Sample<TypeParam>());
    std::mt19937 random(20240611);
    // Draws from 0 to bound - 1. The bound must not be 0, because the subtraction would wrap
    // around.
    const auto below = [&random](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    // The last value looks plausible, yet no count inside the payload can have that many bytes
    // behind it, as the count itself takes four.
    const std::uint32_t largeCounts[] = {0xFFFFFFFF, 0x80000000, 0x10000, static_cast<std::uint32_t>(valid.size())};
    for (int round = 0; round < 2000; ++round) {
        Bytes payload = valid;
        switch (round % 4) {
            case 0:  // cut short, then damaged
                // The extra 1 lets the full length be drawn as well; a length of 0 is possible
                // too.
                payload.resize(below(valid.size() + 1));
                [[fallthrough]];
            case 1:  // a few bytes changed
                // Changes one to four bytes. The test for an empty payload guards below(), which
                // must not be called with 0.
                for (std::size_t flips = below(4) + 1; flips > 0 && !payload.empty(); --flips) {
                    payload[below(payload.size())] = static_cast<unsigned char>(random());
                }
                break;
            case 2: {  // a large count planted anywhere
                // Leaves room for four bytes: in a 6-byte payload the start is 0 to 2, so the last
                // byte written is at most at index 5.
                const std::size_t at = below(valid.size() - 3);
                const std::uint32_t count = largeCounts[below(4)];
                for (std::size_t i = 0; i < 4; ++i) {
                    // Lowest byte first, as counts are encoded: 0x10000 is planted as 00 00 01 00.
                    payload[at + i] = static_cast<unsigned char>(count >> (8 * i));
                }
                break;
            }
            default:  // noise
                payload.resize(below(2 * valid.size()));
                for (unsigned char& byte : payload) {
                    byte = static_cast<unsigned char>(random());
                }
                break;
        }
        TypeParam decoded;
        // Started after the payload and the empty message exist, so their memory is part of the
        // base and not charged to the decode.
        const AllocationPeak peak;
        try {
            ByteBuffer buffer(ByteBuffer::InPlace{}, payload.data(), payload.size());
            SerializeMessage(buffer, decoded);
        } catch (const ByteBufferException&) {
        }
        // A 6-byte payload may cost at most 8 * 6 + 1024 = 1072 bytes, so allocating for a planted
        // count such as 0xFFFFFFFF before checking it would fail here.
        EXPECT_LE(peak.Bytes(), 8 * payload.size() + 1024) << "round " << round << ", " << payload.size() << " bytes";
    }
}

// Decoded while it arrives, a message comes out the same wherever the stream splits its bytes: the
// first read ends at every byte in turn, later ones trickle. The payload is followed by bytes of a
// next frame, which the decode must leave where they are.
TYPED_TEST(EveryMessage, StreamedDecodeIsTheSameAtEverySplit) {
    const Bytes bytes = EncodeMessage(Sample<TypeParam>());
    const Bytes stream = Join({bytes, FromHex("AA BB CC")});
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        StreamingReader reader(stream, 7, split, bytes.size());
        TypeParam decoded;
        ASSERT_NO_THROW(SerializeMessage(reader.buffer, decoded)) << "split at " << split;
        EXPECT_EQ(reader.buffer.ReadPosition(), bytes.size());
        // The source must have handed out exactly the message. Having given even one byte more
        // would mean that part of the next frame was taken from the stream.
        EXPECT_EQ(reader.source.Given(), bytes.size()) << "split at " << split;
        // Asserted rather than expected, so the first bad split ends the test instead of repeating
        // the failure for the splits after it.
        ASSERT_EQ(EncodeMessage(decoded), bytes) << "split at " << split;
    }
}

// A stream that ends early throws as a payload cut at the same byte would: the read that needed the
// missing bytes is named.
TYPED_TEST(EveryMessage, StreamEndingEarlyThrows) {
    const Bytes bytes = EncodeMessage(Sample<TypeParam>());
    for (std::size_t arrived = 0; arrived < bytes.size(); ++arrived) {
        TrickleSource source(bytes, 5, 0, arrived);
        unsigned char window[16];
        // The buffer is told the full payload size although the source gives out only the first
        // `arrived` bytes, so the size alone does not reveal the shortage.
        ByteBuffer buffer(source.Through(bytes.size(), window, sizeof window));
        TypeParam decoded;
        try {
            SerializeMessage(buffer, decoded);
            ADD_FAILURE() << "no ByteBufferException with " << arrived << " bytes";
        } catch (const ByteBufferException& e) {
            // Reports the announced size, unlike the in-place truncation test, where the buffer's
            // size is the cut length.
            EXPECT_EQ(e.bufferSize, bytes.size());
            EXPECT_GT(e.endPosition, arrived);
            EXPECT_LE(e.endPosition, bytes.size());
        }
    }
}

// A frame may announce gigabytes and send little: what a streamed decode holds follows the bytes
// that came, not the counts, however large the text or block they promise.
TEST(SerializedMessages, StreamedDecodeHoldsWhatArrivedNotWhatWasAnnounced) {
    constexpr std::size_t announced = std::size_t{0xFFFFFFF0};
    constexpr std::size_t sent = std::size_t{3} << 20;
    struct Case {
        const char* name;
        Bytes head;  // the bytes before the promised block
        std::function<void(ByteBuffer&)> decode;
        std::size_t heldPerByteSent;  // a block and the one it grows out of; records take more than their bytes
    };
    const Bytes hugeCount = Encode(0xFFFFFF00u);
    // A job takes sizeof(JobAdvancedInfo) bytes in memory but may arrive as only 13. If it were 48
    // bytes, the factor would be 3 * 48 / 13 + 1 = 12; the 1 makes up for the integer division
    // rounding down.
    constexpr std::size_t jobFactor = 3 * sizeof(JobAdvancedInfo) / MinimumEncodedSize<JobAdvancedInfo>::value + 1;
    // Each promise fits within the announced size, so a check against that size passes and only
    // the missing bytes can end the decode. The job list, for example, needs 0x10000000 * 13 =
    // 0xD0000000 bytes, which is below 0xFFFFFFF0.
    const std::vector<Case> cases = {
        {"log text", Join({Zeros(4), hugeCount}),
         [](ByteBuffer& buffer) {
             // Created inside the callback, after the measurement has begun, so that everything it
             // holds counts towards the peak.
             MsgAnswerGetLog answer;
             SerializeMessage(buffer, answer);
         },
         3},
        {"32-bit text", Encode(0x3FFF0000u),
         [](ByteBuffer& buffer) {
             MsgUserMessage message;
             SerializeMessage(buffer, message);
         },
         3},
        {"image block", Join({Zeros(4), Zeros(4), FromHex("01 00 00 00 07 00 00 00"), hugeCount}),
         [](ByteBuffer& buffer) {
             MsgAnswerGetMeasure answer;
             SerializeMessage(buffer, answer);
         },
         3},
        {"job list", Join({Zeros(4), Encode(0x10000000u)}),
         [](ByteBuffer& buffer) {
             // The zeros that follow are valid default jobs of 13 bytes each, so 241979 whole
             // records fit into the 3 MiB before the stream runs out.
             MsgAnswerJobInfo answer;
             SerializeMessage(buffer, answer);
         },
         jobFactor},
    };
    for (const Case& c : cases) {
        Bytes stream = Join({c.head, Bytes(sent, 0)});
        TrickleSource source(stream, 64 << 10);
        std::vector<unsigned char> window(4096);
        ByteBuffer buffer(source.Through(announced, window.data(), window.size()));
        // Begins once the stream and window exist, so their memory is not counted. For a factor of
        // 3 the limit below is 3 * 3 MiB + 2 MiB = 11 MiB, against nearly 4 GiB announced.
        const AllocationPeak peak;
        EXPECT_THROW(c.decode(buffer), ByteBufferException) << c.name;
        // Shows that the decode consumed all that was sent and failed for lack of bytes, not by
        // refusing the count at the start.
        EXPECT_EQ(source.Given(), stream.size()) << c.name;
        // What came, the block it grew out of, and the first step any block may take.
        EXPECT_LE(peak.Bytes(), c.heldPerByteSent * sent + (std::size_t{2} << 20)) << c.name;
    }
}
