// UTF-8 to 32-bit characters, for the user message of the C interface.
#pragma once

#include <string>

namespace ClientDriverAPI {

/// Decodes the NUL-terminated `text` into `decoded`. False for anything that
/// is not well-formed UTF-8: a stray or missing continuation byte, an
/// overlong form, a surrogate or a value above U+10FFFF.
bool DecodeUtf8(const char* text, std::u32string& decoded);

}  // namespace ClientDriverAPI
