/*
 * Converts between 32-bit characters and UTF-8, in both directions strictly. Each function builds
 * its result in a local string and moves it to the caller's only at the end, which is what leaves
 * the output untouched on failure. Both share one test for valid characters.
 */
#include "TextConversion.h"

#include <cstdint>

namespace OstrilanTools {
namespace {

bool IsScalarValue(char32_t unit) { return unit <= 0x10FFFF && (unit < 0xD800 || unit > 0xDFFF); }

}  // namespace

bool Utf32ToUtf8(const std::u32string& text, std::string& utf8) {
    std::string encoded;
    encoded.reserve(text.size());
    for (const char32_t unit : text) {
        if (!IsScalarValue(unit)) return false;
        const auto value = static_cast<std::uint32_t>(unit);
        if (value < 0x80) {
            encoded += static_cast<char>(value);
        } else if (value < 0x800) {
            // For U+00E9, 0xE9 >> 6 is 3 and gives the lead byte C3; the low six bits, 0x29, give
            // A9.
            encoded += static_cast<char>(0xC0 | (value >> 6));
            encoded += static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            encoded += static_cast<char>(0xE0 | (value >> 12));
            encoded += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            encoded += static_cast<char>(0x80 | (value & 0x3F));
        } else {
            encoded += static_cast<char>(0xF0 | (value >> 18));
            encoded += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            encoded += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            encoded += static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    utf8 = std::move(encoded);
    return true;
}

bool Utf8ToUtf32(const std::string& utf8, std::u32string& text) {
    std::u32string decoded;
    decoded.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        // Unsigned, since a plain char may be negative for bytes from 0x80 up and would fail the
        // range tests.
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
            value = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            value = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4;
            value = lead & 0x07u;
        } else {
            return false;  // a continuation byte, C0/C1 (always overlong) or F5..FF
        }
        // Checked before the continuation bytes are read, so a sequence cut off by the end of the
        // text, such as a final E2 82, is refused instead of read past.
        if (i + length > utf8.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3Fu);
        }
        // The shortest form only: a value that fits fewer bytes was overlong.
        static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Indexed by sequence length. E0 80 80 decodes to 0, below the 0x800 that three bytes
        // need, and is refused; F4 90 80 80 gives 0x110000, which fails the scalar test.
        if (value < smallest[length] || !IsScalarValue(static_cast<char32_t>(value))) return false;
        decoded += static_cast<char32_t>(value);
        i += length;
    }
    text = std::move(decoded);
    return true;
}

}  // namespace OstrilanTools
