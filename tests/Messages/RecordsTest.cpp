/*
 * Pins the byte layout of the record types and the way decoding them fails. A shared table pairs
 * records with their expected bytes. One test encodes each record and compares, another decodes
 * the bytes through every reading mode and encodes the result again, so the two directions are
 * checked against the same literal bytes. The remaining tests compare the declared minimum sizes
 * with real encodings and use those sizes to predict the exception a count larger than the payload
 * must raise. They also check what a record holds after its payload ran short.
 */
#include <OstrilanDriverAPI/Records.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ByteBuffer/EncodingHelpers.h"
#include "Messages/RecordSerialization.h"

namespace {

// The record's type is hidden behind the two functions, so rows for different record types fit in
// one vector.
struct RecordCase {
    std::string name;
    Bytes expected;
    std::function<Bytes()> encode;
    // Decodes `expected` into a fresh record and encodes that again.
    std::function<Bytes(Reading)> reencode;
};

// Builds a table row. Both lambdas capture copies, since they are called long after the arguments
// of this function are gone.
template <typename Record>
RecordCase Row(std::string name, Record record, Bytes expected) {
    auto reencode = [expected](Reading reading) {
        auto buffer = MakeReader(reading, expected);
        Record read{};
        EXPECT_NO_THROW(*buffer & read);
        // Stopping short of the end would mean a field was skipped, which re-encoding zeros might
        // not show.
        EXPECT_EQ(buffer->ReadPosition(), expected.size());
        return Encode(read);
    };
    return {std::move(name), expected, [record] { return Encode(record); }, reencode};
}

OstrilanMeasurements Measurements(std::int64_t integer64) {
    OstrilanMeasurements measurements{};
    measurements.integer64 = integer64;
    return measurements;
}

// Gives the fields different values so that swapped fields change the bytes. Only the two ends of
// the spectrum are set, which leaves 29 zero floats between them. The sizes add up to 8 + 4 + 31 *
// 4 + 3 * 4 = 148 bytes.
OstrilanMeasurements DistinctMeasurements() {
    OstrilanMeasurements m{};
    m.integer64 = 0x0102030405060708;
    m.integer32 = -2;
    m.spectrum[0] = 1.0f;
    m.spectrum[30] = 2.0f;
    m.value1 = 0.5f;
    m.value2 = -1.0f;
    m.value3 = 4.0f;
    return m;
}

// 1.0 as a little-endian IEEE 754 double.
const Bytes oneDouble = FromHex("00 00 00 00 00 00 F0 3F");

const std::vector<RecordCase>& RecordCases() {
    static const std::vector<RecordCase> cases = [] {
        // Sets the first and last of seven doubles, so five zero doubles (40 bytes) lie between
        // them.
        ImageInfo info{};
        info.value1 = 1.0;
        info.value7 = -2.0;
        OstrilanImage image{{1, 2}, {3}, {}};
        image.info.value1 = 1.0;

        OstrilanMeasurementsFull oneEach;
        oneEach.measurementsByAngle[SpectrumAngle(5)] = Measurements(0);
        oneEach.imagesByAngle[SpectrumAngle(1)] = OstrilanImage{};
        // Angle 2 is inserted before angle 0, yet 0 is expected first: the order on the wire
        // follows the key, not the insertion.
        OstrilanMeasurementsFull twoAngles;
        twoAngles.measurementsByAngle[SpectrumAngle(2)] = Measurements(2);
        twoAngles.measurementsByAngle[SpectrumAngle(0)] = Measurements(0);

        return std::vector<RecordCase>{
            Row("angle", SpectrumAngle(-3), FromHex("FD FF FF FF")),
            Row("job J1 2 -1 true", JobAdvancedInfo{"J1", 2, -1, true},
                FromHex("02 00 00 00 4A 31 02 00 00 00 FF FF FF FF 01")),
            Row("default job", JobAdvancedInfo{}, Zeros(13)),
            Row("zero measurements", OstrilanMeasurements{}, Zeros(148)),
            Row("measurements field order", DistinctMeasurements(),
                Join({FromHex("08 07 06 05 04 03 02 01  FE FF FF FF  00 00 80 3F"), Zeros(29 * 4),
                      FromHex("00 00 00 40  00 00 00 3F  00 00 80 BF  00 00 80 40")})),
            Row("image info", info, Join({oneDouble, Zeros(5 * 8), FromHex("00 00 00 00 00 00 00 C0")})),
            Row("image with empty blocks", OstrilanImage{}, Zeros(64)),
            Row("image with blocks", image,
                Join({FromHex("02 00 00 00 01 02  01 00 00 00 03"), oneDouble, Zeros(6 * 8)})),
            Row("empty full record", OstrilanMeasurementsFull{}, Zeros(8)),
            // The image's key is the smaller one; the numeric map still comes first.
            Row("numeric entry first", oneEach,
                Join({FromHex("01 00 00 00 05 00 00 00"), Zeros(148), FromHex("01 00 00 00 01 00 00 00"), Zeros(64)})),
            Row("angle 0 before angle 2", twoAngles,
                Join({FromHex("02 00 00 00  00 00 00 00"), Zeros(148), FromHex("02 00 00 00  02"), Zeros(147),
                      Zeros(4)})),
        };
    }();
    return cases;
}

// A default record has empty texts, blocks and maps, so only its fixed fields and zero counts are
// encoded. An image gives 4 + 4 + 7 * 8 = 64 bytes.
template <typename Record>
void ExpectMinimumIsTheSmallestEncoding(const char* name) {
    EXPECT_EQ(MinimumEncodedSize<Record>::value, Encode(Record{}).size()) << name;
}

}  // namespace

TEST(Records, WrittenFieldByFieldInOrder) {
    for (const RecordCase& c : RecordCases()) {
        EXPECT_EQ(Hex(c.encode()), Hex(c.expected)) << c.name;
    }
}

TEST(Records, ReadBackToTheSameBytes) {
    for (Reading reading : AllReadings) {
        for (const RecordCase& c : RecordCases()) {
            EXPECT_EQ(Hex(c.reencode(reading)), Hex(c.expected)) << c.name << ", " << ReadingName(reading);
        }
    }
}

// A minimum larger than a real encoding would reject valid payloads.
TEST(Records, MinimumEncodedSizeIsTheSmallestEncoding) {
    ExpectMinimumIsTheSmallestEncoding<SpectrumAngle>("SpectrumAngle");
    ExpectMinimumIsTheSmallestEncoding<JobAdvancedInfo>("JobAdvancedInfo");
    ExpectMinimumIsTheSmallestEncoding<OstrilanMeasurements>("OstrilanMeasurements");
    ExpectMinimumIsTheSmallestEncoding<ImageInfo>("ImageInfo");
    ExpectMinimumIsTheSmallestEncoding<OstrilanImage>("OstrilanImage");
    ExpectMinimumIsTheSmallestEncoding<OstrilanMeasurementsFull>("OstrilanMeasurementsFull");
}

// A count is multiplied by the minimum size of one entry and compared with the bytes left. Two
// jobs need 2 * 13 = 26 bytes, so with 25 left the exception reports length 26 and end position 4
// + 26 = 30, while the read position stays at 4, just behind the count.
TEST(Records, RecordCountsAreCheckedBeforeAnythingIsRead) {
    const auto readJobs = [](ByteBuffer& buffer) {
        std::vector<JobAdvancedInfo> jobs;
        try {
            ReadInto(buffer, jobs);
        } catch (const ByteBufferException&) {
            // The list must not have grown before the check failed. The exception is passed on so
            // that the loop below can examine its numbers.
            EXPECT_TRUE(jobs.empty());
            throw;
        }
    };
    const auto readRecord = [](ByteBuffer& buffer) {
        OstrilanMeasurementsFull record;
        ReadInto(buffer, record);
    };
    struct Case {
        const char* name;
        Bytes payload;
        std::function<void(ByteBuffer&)> read;
        std::size_t countEnd;  // read position after the count that fails
        std::size_t length;
    };
    // Held as std::size_t so that, where that type has 64 bits, a product such as 0xFFFFFFFF * 13
    // = 55834574835 is not cut to 32 bits.
    const std::size_t hostile = 0xFFFFFFFF;
    const std::vector<Case> cases = {
        {"two jobs in 25 bytes", Join({FromHex("02 00 00 00"), Zeros(25)}), readJobs, 4, 2 * 13},
        {"hostile job count", FromHex("FF FF FF FF"), readJobs, 4, hostile * 13},
        {"one measurement in 151 bytes", Join({FromHex("01 00 00 00"), Zeros(151)}), readRecord, 4, 4 + 148},
        {"hostile measurement count", FromHex("FF FF FF FF"), readRecord, 4, hostile * (4 + 148)},
        {"one image in 67 bytes", Join({Zeros(4), FromHex("01 00 00 00"), Zeros(67)}), readRecord, 8, 4 + 64},
        {"hostile image count", Join({Zeros(4), FromHex("FF FF FF FF")}), readRecord, 8, hostile * (4 + 64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer buffer(ByteBuffer::InPlace{}, c.payload.data(), c.payload.size());
        try {
            c.read(buffer);
            ADD_FAILURE() << "no ByteBufferException";
        } catch (const ByteBufferException& e) {
            EXPECT_EQ(e.length, c.length);
            EXPECT_EQ(e.endPosition, c.countEnd + c.length);
            EXPECT_EQ(buffer.ReadPosition(), c.countEnd);
        }
    }

    // Exactly enough bytes for the announced count.
    const Bytes twoDefaultJobs = Join({FromHex("02 00 00 00"), Zeros(26)});
    ByteBuffer buffer(ByteBuffer::InPlace{}, twoDefaultJobs.data(), twoDefaultJobs.size());
    std::vector<JobAdvancedInfo> list;
    ASSERT_NO_THROW(buffer & list);
    EXPECT_EQ(list.size(), 2u);
}

// Decoding writes straight into the caller's record, so fields and entries read before the failure
// remain there after the throw.
TEST(Records, ShortPayloadKeepsWhatWasRead) {
    const Bytes withoutFlag = FromHex("02 00 00 00 4A 31 02 00 00 00 FF FF FF FF");
    ByteBuffer jobBuffer(ByteBuffer::InPlace{}, withoutFlag.data(), withoutFlag.size());
    JobAdvancedInfo job;
    EXPECT_THROW(jobBuffer & job, ByteBufferException);
    EXPECT_EQ(job.name, "J1");
    EXPECT_EQ(job.unsignedValue, 2u);
    EXPECT_EQ(job.signedValue, -1);
    EXPECT_FALSE(job.flag);

    // One whole measurement entry, then an image map that runs short.
    const Bytes truncated =
        Join({FromHex("01 00 00 00 07 00 00 00  2A"), Zeros(147), FromHex("01 00 00 00 01 00 00 00")});
    // The measurement is complete: key 7, then 2A and 147 zeros for its 148 bytes. The image count
    // of 1 is followed by only 4 bytes, fewer than the 4 + 64 that one entry needs.
    ByteBuffer recordBuffer(ByteBuffer::InPlace{}, truncated.data(), truncated.size());
    OstrilanMeasurementsFull record;
    EXPECT_THROW(recordBuffer & record, ByteBufferException);
    // Checked with count() first, because operator[] in the next check would insert a missing
    // entry.
    ASSERT_EQ(record.measurementsByAngle.count(SpectrumAngle(7)), 1u);
    EXPECT_EQ(record.measurementsByAngle[SpectrumAngle(7)].integer64, 42);
    EXPECT_TRUE(record.imagesByAngle.empty());
}
