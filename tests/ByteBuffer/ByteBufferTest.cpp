/*
 * Checks the byte encoding of ByteBuffer in both directions. One table pairs values with their
 * exact bytes and drives both the write test and the read-back test; a second table holds payloads
 * that end too early and drives the failure test. Tests declared with TEST_P run once for each way
 * of reading in AllReadings and get their buffer from the fixture's Reader. In the hex payloads
 * numbers have their low byte first, and texts, vectors and maps start with a 4-byte count, so "02
 * 00 00 00" announces two elements.
 */
#include "ByteBuffer/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "ByteBuffer/EncodingHelpers.h"

namespace {

// The 64-bit integer spelled the other way round from std::int64_t on this
// platform. Where long has 32 bits (Windows) there is no other spelling, and
// the case repeats std::int64_t.
using OtherInt64 = std::conditional_t<sizeof(long) == 8 && !std::is_same_v<std::int64_t, long>, long, long long>;

// The value and its type are hidden inside the two functions, which lets cases of different types
// share one table.
struct EncodingCase {
    std::string name;
    Bytes expected;
    std::function<Bytes()> encode;
    // Reads one value back and tells whether it equals the encoded one.
    std::function<bool(ByteBuffer&)> readsBack;
};

// Both functions capture the value by copy, so a case stays valid after the arguments it was made
// from are gone.
template <typename T>
EncodingCase Encoding(std::string name, T value, const char* hex) {
    return {std::move(name), FromHex(hex), [value] { return Encode(value); },
            [value](ByteBuffer& buffer) {
                // Starts as zero or empty, which a few cases also expect as the result; the test
                // therefore checks the read position too.
                T read{};
                EXPECT_NO_THROW(ReadInto(buffer, read));
                return read == value;
            }};
}

// Built on the first call and shared by the tests. The text with a zero inside is given its length
// of 3, since a plain literal would end at the zero. U+1F600 has to stay one 4-byte unit, 00 F6 01
// 00. The map is listed with key 3 first, yet key 1 is expected first in the bytes.
const std::vector<EncodingCase>& EncodingCases() {
    static const std::vector<EncodingCase> cases = {
        Encoding("unsigned char", static_cast<unsigned char>(0xAB), "AB"),
        Encoding("bool true", true, "01"),
        Encoding("bool false", false, "00"),
        Encoding("int 1", 1, "01 00 00 00"),
        Encoding("int -2", -2, "FE FF FF FF"),
        Encoding("unsigned int max", 0xFFFFFFFFu, "FF FF FF FF"),
        Encoding("unsigned int byte order", 0x01020304u, "04 03 02 01"),
        Encoding("float 1", 1.0f, "00 00 80 3F"),
        Encoding("double -2", -2.0, "00 00 00 00 00 00 00 C0"),
        Encoding("int64 byte order", std::int64_t{0x0102030405060708}, "08 07 06 05 04 03 02 01"),
        Encoding("int64 -2", std::int64_t{-2}, "FE FF FF FF FF FF FF FF"),
        Encoding("other 64-bit spelling", OtherInt64{-2}, "FE FF FF FF FF FF FF FF"),
        Encoding("uint64 max", ~std::uint64_t{0}, "FF FF FF FF FF FF FF FF"),
        Encoding("empty text", std::string(), "00 00 00 00"),
        Encoding("text abc", std::string("abc"), "03 00 00 00 61 62 63"),
        Encoding("text holding a zero", std::string("a\0b", 3), "03 00 00 00 61 00 62"),
        Encoding("u32 text A", std::u32string(U"A"), "01 00 00 00 41 00 00 00"),
        Encoding("u32 unit beyond 16 bits", std::u32string(U"\U0001F600"), "01 00 00 00 00 F6 01 00"),
        Encoding("byte vector", std::vector<unsigned char>{1, 2}, "02 00 00 00 01 02"),
        Encoding("int vector", std::vector<int>{1, -1}, "02 00 00 00 01 00 00 00 FF FF FF FF"),
        Encoding("vector of texts", std::vector<std::string>{"a", ""}, "02 00 00 00 01 00 00 00 61 00 00 00 00"),
        Encoding("map in ascending key order", std::map<int, int>{{3, 30}, {1, 10}},
                 "02 00 00 00 01 00 00 00 0A 00 00 00 03 00 00 00 1E 00 00 00"),
    };
    return cases;
}

// Every read test runs over a copying, an in-place and a streaming buffer.
class ByteBufferRead : public ::testing::TestWithParam<Reading> {
protected:
    // Keep the payload alive as long as the buffer: an in-place buffer reads the caller's bytes
    // where they are.
    std::shared_ptr<ByteBuffer> Reader(const Bytes& payload) { return MakeReader(GetParam(), payload); }
};

// The last argument names each instance after its way of reading, so a failure shows which one it
// was; googletest needs these names to be unique.
INSTANTIATE_TEST_SUITE_P(EveryReader, ByteBufferRead, ::testing::ValuesIn(AllReadings),
                         [](const ::testing::TestParamInfo<Reading>& param) { return ReadingName(param.param); });

}  // namespace

TEST(ByteBuffer, WritesEveryTypeInItsEncoding) {
    for (const EncodingCase& c : EncodingCases()) {
        // Compared as hex text, so that a failure prints both byte sequences.
        EXPECT_EQ(Hex(c.encode()), Hex(c.expected)) << c.name;
    }
}

TEST_P(ByteBufferRead, ReadsEveryEncodingBack) {
    for (const EncodingCase& c : EncodingCases()) {
        auto buffer = Reader(c.expected);
        EXPECT_TRUE(c.readsBack(*buffer)) << c.name;
        // For `false` and the empty text the target equals the value before anything is read, so
        // only the position shows that their bytes were taken.
        EXPECT_EQ(buffer->ReadPosition(), c.expected.size()) << c.name;
    }
}

TEST(ByteBuffer, ConstructionModes) {
    // The 128 is room, not content: the size is 0 and Data() is null until something is written.
    ByteBuffer fresh(128, true);
    EXPECT_TRUE(fresh.IsWriting());
    EXPECT_EQ(fresh.Size(), 0u);
    EXPECT_EQ(fresh.Data(), nullptr);

    ByteBuffer emptyCopy(nullptr, 0, false);
    ByteBuffer emptyView(ByteBuffer::InPlace{}, nullptr, 0);
    EXPECT_FALSE(emptyView.IsWriting());
    EXPECT_EQ(emptyCopy.Data(), nullptr);
    EXPECT_EQ(emptyView.Data(), nullptr);

    // A copying reader no longer needs the caller's bytes; an in-place one reads them where they are.
    Bytes payload = FromHex("07 00 00 00");
    ByteBuffer copy(payload.data(), payload.size(), false);
    ByteBuffer view(ByteBuffer::InPlace{}, payload.data(), payload.size());
    EXPECT_EQ(view.Data(), payload.data());
    EXPECT_NE(copy.Data(), payload.data());
    // Changed after both buffers were made, so the next reads tell them apart: the copy still
    // gives 7, the view gives 9.
    payload[0] = 9;
    int fromCopy = 0;
    int fromView = 0;
    ASSERT_NO_THROW(copy & fromCopy);
    ASSERT_NO_THROW(view & fromView);
    EXPECT_EQ(fromCopy, 7);
    EXPECT_EQ(fromView, 9);
    EXPECT_EQ(copy.Size(), 4u);

    // A write-mode buffer made over bytes appends after them.
    const Bytes prefix = FromHex("AA");
    ByteBuffer appending(prefix.data(), prefix.size(), true);
    int one = 1;
    EXPECT_EQ(Hex(Contents(appending & one)), "AA 01 00 00 00");
}

// Storage handed from one message to the next keeps its allocation, and
// nothing of the earlier message shows in the next one.
TEST(ByteBuffer, ReusedStorageHoldsOnlyTheNewBytes) {
    ByteBuffer first(16, true);
    // With its count this text takes 1004 bytes, far more than the 16 asked for above.
    std::string text(1000, 'x');
    (void)(first & text);
    ByteStorage storage = first.ReleaseStorage();
    EXPECT_EQ(first.Size(), 0u);
    // Noted before the storage moves on; finding the same address at the end shows that the second
    // message was written into the same allocation.
    const unsigned char* allocation = storage.data();

    ByteBuffer second(std::move(storage));
    EXPECT_TRUE(second.IsWriting());
    EXPECT_EQ(second.Size(), 0u);
    // Null although the storage brings an allocation along: Data() goes by the bytes held, not by
    // the room.
    EXPECT_EQ(second.Data(), nullptr);
    int seven = 7;
    EXPECT_EQ(Hex(Contents(second & seven)), "07 00 00 00");
    EXPECT_EQ(second.Data(), allocation);
}

namespace {

// A payload that ends too early, with the details the exception has to report. For a text that
// announces 3 bytes and has 2, nothing is skipped, the count is read, and the read fails at
// position 4 asking for 3.
struct ShortReadCase {
    std::string name;
    Bytes payload;
    std::size_t skip;     // bytes taken before the read that fails
    std::size_t failsAt;  // read position when it fails: after any count already read
    std::size_t length;   // bytes the failing read asks for
    std::function<void(ByteBuffer&)> read;
};

// Reads into `before` and expects `after` once the read has failed.
template <typename T>
ShortReadCase ShortRead(std::string name, const char* hex, std::size_t skip, std::size_t failsAt, std::size_t length,
                        T before, T after) {
    // Captures copies, because the case outlives the call that makes it.
    auto read = [before, after, name](ByteBuffer& buffer) {
        T value = before;
        try {
            ReadInto(buffer, value);
        } catch (const ByteBufferException&) {
            EXPECT_TRUE(value == after) << name << ": target after the failed read";
            // Thrown on, so that the test can also check the exception's fields and the read
            // position.
            throw;
        }
    };
    return {name, FromHex(hex), skip, failsAt, length, read};
}

// For targets that a failed read must leave as they were: the same value is expected before and
// after.
template <typename T>
ShortReadCase ShortRead(std::string name, const char* hex, std::size_t skip, std::size_t failsAt, std::size_t length,
                        T unchanged) {
    return ShortRead(std::move(name), hex, skip, failsAt, length, unchanged, unchanged);
}

// The largest count 4 bytes can hold. As a std::size_t it can be multiplied by an element size
// without wrapping where size_t has 64 bits.
constexpr std::size_t hostile = 0xFFFFFFFF;

// The expected lengths show that a count is held against the remaining bytes as a whole, before
// the target changes. Two ints ask for 8 bytes at once, although the first of them is there. Two
// int-to-int entries ask for 16. An entry of an int and a text counts as 8, the key and the text's
// own count, which is the least it can take.
const std::vector<ShortReadCase>& ShortReadCases() {
    using Texts = std::vector<std::string>;
    static const std::vector<ShortReadCase> cases = {
        ShortRead("int with 3 bytes left", "00 00 01 02 03", 2, 2, 4, 77),
        ShortRead("double with 7 bytes left", "00 00 00 00 00 00 00", 0, 0, 8, 1.5),
        ShortRead("uint64 at the end", "AA", 1, 1, 8, std::uint64_t{5}),
        ShortRead("bool at the end", "", 0, 0, 1, true),
        ShortRead("text without a whole count", "03 00", 0, 0, 4, std::string("keep")),
        ShortRead("text shorter than its count", "03 00 00 00 61 62", 0, 4, 3, std::string("keep")),
        ShortRead("u32 text shorter than its count", "02 00 00 00 41 00 00 00", 0, 4, 8, std::u32string(U"k")),
        ShortRead("byte vector shorter than its count", "05 00 00 00 01 02", 0, 4, 5, std::vector<unsigned char>{9}),
        ShortRead("int vector shorter than its count", "02 00 00 00 01 00 00 00", 0, 4, 8, std::vector<int>{9}),
        ShortRead("map shorter than its count", "02 00 00 00 01 00 00 00 0A 00 00 00", 0, 4, 16,
                  std::map<int, int>{{5, 50}}),
        // The count fits the remaining bytes, so the vector is sized and its first text read before the
        // second text's count runs short.
        ShortRead("text vector failing inside", "02 00 00 00 01 00 00 00 61 00 00 00", 0, 9, 4, Texts{"x"},
                  Texts{"a", ""}),
        ShortRead("hostile text count", "FF FF FF FF 61", 0, 4, hostile, std::string("keep")),
        ShortRead("hostile u32 text count", "FF FF FF FF", 0, 4, 4 * hostile, std::u32string(U"k")),
        ShortRead("hostile byte vector count", "FF FF FF FF", 0, 4, hostile, std::vector<unsigned char>{9}),
        ShortRead("hostile int vector count", "FF FF FF FF", 0, 4, 4 * hostile, std::vector<int>{9}),
        ShortRead("hostile map count", "FF FF FF FF 00 00 00 00", 0, 4, (4 + 4) * hostile,
                  std::map<int, std::string>{{5, "x"}}),
    };
    return cases;
}

}  // namespace

TEST_P(ByteBufferRead, ShortReadThrowsAndKeepsItsPosition) {
    for (const ShortReadCase& c : ShortReadCases()) {
        SCOPED_TRACE(c.name);
        auto buffer = Reader(c.payload);
        // Taken byte by byte so that the failing read starts at `skip`, away from the start of the
        // payload in some cases.
        for (std::size_t i = 0; i < c.skip; ++i) {
            unsigned char byte = 0;
            ASSERT_NO_THROW(*buffer & byte);
        }
        try {
            c.read(*buffer);
            // Reached only when the read did not throw; without it such a case would pass
            // unnoticed.
            ADD_FAILURE() << "no ByteBufferException";
        } catch (const ByteBufferException& e) {
            EXPECT_FALSE(e.writeMode);
            EXPECT_EQ(e.length, c.length);
            // The position where the read would have ended: 4 + 3 = 7 for the text that has 2 of
            // its 3 bytes in a 6-byte payload.
            EXPECT_EQ(e.endPosition, c.failsAt + c.length);
            EXPECT_EQ(e.bufferSize, c.payload.size());
            EXPECT_EQ(buffer->ReadPosition(), c.failsAt);
            // Asked through the base class, to show that a handler for std::exception gets the
            // full message too.
            const std::exception& general = e;
            EXPECT_EQ(std::string(general.what()), "ByteBuffer: a read of " + std::to_string(c.length) + " bytes at " +
                                                       std::to_string(c.failsAt) + " runs past the end of a " +
                                                       std::to_string(c.payload.size()) + "-byte payload");
        }
    }
}

// Fixed writes and reads the bytes of one typed transfer per value; cut short, it fails as they
// would, at the value that runs short, with the values before it read.
TEST_P(ByteBufferRead, FixedIsOneTransferPerValue) {
    unsigned char byte = 0xAB;
    bool flag = true;
    int number = -2;
    double real = 1.5;
    std::uint64_t wide = 9;
    ByteBuffer together(16, true);
    // The five values take 1 + 1 + 4 + 8 + 8 = 22 bytes, so the buffer also has to grow past the
    // 16 it was made with.
    together.Fixed(byte, flag, number, real, wide);
    ByteBuffer each(16, true);
    // clang-format off
    each & byte & flag & number & real & wide;
    // clang-format on
    const Bytes bytes = Contents(together);
    ASSERT_EQ(Hex(bytes), Hex(Contents(each)));

    // The second size, 10, ends inside the double: 6 bytes hold the first three values, and 4 of
    // the next 8 are there.
    for (const std::size_t size : {bytes.size(), std::size_t{10}}) {
        SCOPED_TRACE(size);
        const Bytes payload(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        auto buffer = Reader(payload);
        unsigned char byteRead = 0;
        bool flagRead = false;
        int numberRead = 0;
        double realRead = 0;
        std::uint64_t wideRead = 0;
        if (size == bytes.size()) {
            EXPECT_NO_THROW(buffer->Fixed(byteRead, flagRead, numberRead, realRead, wideRead));
            EXPECT_EQ(realRead, real);
            EXPECT_EQ(wideRead, wide);
        } else {
            try {
                buffer->Fixed(byteRead, flagRead, numberRead, realRead, wideRead);
                ADD_FAILURE() << "no ByteBufferException";
            } catch (const ByteBufferException& e) {
                EXPECT_EQ(e.length, 8u);
                // The double starts at 6 and needs 8 bytes, so the read would end at 14, beyond
                // the 10 available.
                EXPECT_EQ(e.endPosition, 6u + 8u);
            }
            // The value that runs short keeps what it held before.
            EXPECT_EQ(realRead, 0.0);
        }
        // Checked for both sizes, since the values before the short one must have arrived even
        // when the call throws.
        EXPECT_EQ(byteRead, byte);
        EXPECT_EQ(flagRead, flag);
        EXPECT_EQ(numberRead, number);
    }
}

TEST_P(ByteBufferRead, ReadsUpToTheEndAndNoFurther) {
    // An int, an empty vector, and an empty text whose count ends the payload.
    const Bytes payload = FromHex("07 00 00 00 00 00 00 00 00 00 00 00");
    auto buffer = Reader(payload);
    int number = 0;
    // Starts with an element, so that being empty afterwards shows that the read cleared it.
    std::vector<int> numbers{1};
    std::string text = "old";
    ASSERT_NO_THROW(*buffer & number & numbers & text);
    EXPECT_EQ(number, 7);
    EXPECT_TRUE(numbers.empty());
    EXPECT_EQ(text, "");
    EXPECT_EQ(buffer->ReadPosition(), payload.size());
    // A transfer of no bytes is allowed at the very end, even with a null pointer; the single byte
    // asked for next is not.
    EXPECT_NO_THROW(buffer->Transfer(nullptr, 0));
    unsigned char past = 0;
    EXPECT_THROW(*buffer & past, ByteBufferException);
}

TEST_P(ByteBufferRead, AnyNonZeroByteReadsAsTrue) {
    const Bytes payload = FromHex("02 FF 00");
    auto buffer = Reader(payload);
    // Each target starts as the opposite of what is expected, so a read that did nothing would
    // fail.
    bool a = false;
    bool b = false;
    bool c = true;
    ASSERT_NO_THROW(*buffer & a & b & c);
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    EXPECT_FALSE(c);
}

// A key already in the map wins over one that is read, whether it was there before or came earlier
// in the same payload. That is why 20 shows up in no expected result: key 1 is held by 10 or by 99
// when it arrives.
TEST_P(ByteBufferRead, MapReadInsertsWithoutReplacing) {
    // Two entries, both for key 1: first 10, then 20.
    const Bytes payload = FromHex("02 00 00 00 01 00 00 00 0A 00 00 00 01 00 00 00 14 00 00 00");
    struct Case {
        const char* name;
        std::map<int, int> before;
        std::map<int, int> after;
    };
    const std::vector<Case> cases = {
        {"into an empty map the first value stays", {}, {{1, 10}}},
        {"present entries stay, present keys keep their value", {{1, 99}, {5, 50}}, {{1, 99}, {5, 50}}},
        {"new keys join the present entries", {{5, 50}}, {{1, 10}, {5, 50}}},
    };
    for (const Case& c : cases) {
        auto buffer = Reader(payload);
        std::map<int, int> entries = c.before;
        EXPECT_NO_THROW(*buffer & entries);
        EXPECT_EQ(entries, c.after) << c.name;
    }
}

TEST_P(ByteBufferRead, VectorReadLeavesExactlyTheElementsRead) {
    const Bytes payload = FromHex("02 00 00 00 01 00 00 00 61 00 00 00 00");
    using Texts = std::vector<std::string>;
    // The payload holds "a" and an empty text. The targets make the vector shrink from three
    // elements, grow from one and keep its two; in each of them old text must give way to the
    // empty one.
    const std::vector<std::pair<const char*, Texts>> targets = {
        {"longer vector", {"a text too long for any small-string buffer", "y", "z"}},
        {"shorter vector", {"x"}},
        {"same length", {"p", "q"}},
    };
    for (const auto& [name, before] : targets) {
        auto buffer = Reader(payload);
        // A fresh copy for the read to change, as the table itself is const.
        Texts texts = before;
        EXPECT_NO_THROW(*buffer & texts);
        EXPECT_EQ(texts, (Texts{"a", ""})) << name;
    }
}

// A text of any length reads back whole into a text that held other bytes, of another length or of
// its own (which is overwritten in place): short texts are copied in two overlapping pieces.
TEST_P(ByteBufferRead, TextsOfEveryLengthReadBackWhole) {
    using Texts = std::vector<std::string>;
    Texts texts;
    Texts sameLengths;
    Texts longer;
    // The letters run from 'a' to at most 't' and differ within a text, so a byte copied to the
    // wrong place is noticed. The '#' of the targets is in no expected text and gives away any
    // byte left over.
    for (std::size_t length = 0; length <= 20; ++length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i);
        texts.push_back(text);
        sameLengths.push_back(std::string(length, '#'));
        // Three characters more than the text to be read, so the target has to get shorter at each
        // length, 0 included.
        longer.push_back(std::string(length + 3, '#'));
    }
    const Bytes payload = Encode(texts);
    const std::vector<std::pair<const char*, Texts>> targets = {
        {"empty texts", Texts(texts.size())}, {"texts of the same lengths", sameLengths}, {"longer texts", longer}};
    for (const auto& [name, before] : targets) {
        auto buffer = Reader(payload);
        Texts read = before;
        EXPECT_NO_THROW(*buffer & read);
        EXPECT_EQ(read, texts) << name;
    }
}
