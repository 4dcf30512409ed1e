// Conversions between the protocol's 32-bit texts and UTF-8, shared by the
// simulated service (which shows user messages) and the command-line client
// (which takes them from its arguments).
#pragma once

#include <string>

namespace OstrilanTools {

/// Encodes `text` as UTF-8 into `utf8`. False, with `utf8` untouched, when a
/// unit is no Unicode scalar value (a surrogate, or above U+10FFFF).
bool Utf32ToUtf8(const std::u32string& text, std::string& utf8);

/// Decodes UTF-8 into 32-bit units. False, with `text` untouched, for bytes
/// that are not well-formed UTF-8 (overlong forms and surrogates included).
bool Utf8ToUtf32(const std::string& utf8, std::u32string& text);

}  // namespace OstrilanTools
