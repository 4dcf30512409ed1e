// The conversions between 32-bit texts and UTF-8 that the service (messages
// it shows) and the client (messages it sends) rely on.
#include <gtest/gtest.h>

#include "TextConversion.h"

namespace {

using OstrilanTools::Utf32ToUtf8;
using OstrilanTools::Utf8ToUtf32;

// One text in both encodings. The encode and decode checks share each row, and the name tells
// which row failed.
struct Pair {
    const char* name;
    std::u32string text;
    std::string utf8;
};

// The rows sit on the edges where the encoded length changes: U+0080 is the first code point of
// two bytes (C2 80) and U+07FF the last (DF BF). The nul row passes its length of 3, because a
// string built from the bare literal would end at the nul.
const Pair Pairs[] = {
    {"empty", U"", ""},
    {"ascii", U"Hi", "Hi"},
    {"nul kept", std::u32string(U"a\0b", 3), std::string("a\0b", 3)},
    {"two bytes, lowest and highest", U"\u0080\u07FF", "\xC2\x80\xDF\xBF"},
    {"three bytes", U"Gr\u00FC\u00DFe \u2713",
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE2\x9C\x93"},
    {"around the surrogates", U"\uD7FF\uE000", "\xED\x9F\xBF\xEE\x80\x80"},
    {"four bytes, lowest and highest", U"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
};

TEST(TextConversionTest, EncodesAndDecodesEachRange) {
    for (const Pair& pair : Pairs) {
        std::string utf8;
        // An ASSERT leaves the whole test, so the rows after a refused one are not run.
        ASSERT_TRUE(Utf32ToUtf8(pair.text, utf8)) << pair.name;
        EXPECT_EQ(utf8, pair.utf8) << pair.name;
        std::u32string text;
        ASSERT_TRUE(Utf8ToUtf32(pair.utf8, text)) << pair.name;
        EXPECT_EQ(text, pair.text) << pair.name;
    }
}

TEST(TextConversionTest, RefusesUnitsThatAreNoScalarValues) {
    // The two ends of the surrogate range, the first value past U+10FFFF and the largest unit
    // there is.
    for (const char32_t unit : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
        // The marker proves that a refusal leaves the output untouched, even though the "ok"
        // before the bad unit could have been encoded.
        std::string utf8 = "kept";
        EXPECT_FALSE(Utf32ToUtf8(std::u32string(U"ok") + unit, utf8)) << std::hex << unit;
        EXPECT_EQ(utf8, "kept");
    }
}

TEST(TextConversionTest, RefusesMalformedUtf8) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"lone continuation", "\x80"},
        {"overlong two-byte", "\xC0\xAF"},
        {"overlong three-byte", "\xE0\x80\xAF"},
        {"overlong four-byte", "\xF0\x80\x80\xAF"},
        {"encoded surrogate", "\xED\xA0\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"cut short", "a\xE2\x9C"},
        {"bad continuation", "\xE2\x28\x93"},
        {"invalid lead", "\xFF"},
    };
    for (const auto& c : cases) {
        // Same marker as above; "cut short" starts with a valid 'a', so a decoder that wrote as it
        // went would show here.
        std::u32string text = U"kept";
        EXPECT_FALSE(Utf8ToUtf32(c.bytes, text)) << c.name;
        EXPECT_EQ(text, U"kept") << c.name;
    }
}

}  // namespace
