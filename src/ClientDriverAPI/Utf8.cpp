#include "ClientDriverAPI/Utf8.h"

#include <cstdint>

namespace ClientDriverAPI {

bool DecodeUtf8(const char* text, std::u32string& decoded) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    decoded.clear();
    while (*bytes != 0) {
        const unsigned char lead = *bytes++;
        if (lead < 0x80) {
            decoded.push_back(lead);
            continue;
        }
        int continuation = 0;
        char32_t value = 0;
        char32_t smallest = 0;  // below this the form is overlong
        if ((lead & 0xE0) == 0xC0) {
            continuation = 1;
            value = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2;
            value = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3;
            value = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;  // a continuation byte without a lead, or 0xF8 and above
        }
        for (int i = 0; i < continuation; ++i) {
            // The terminating NUL is no continuation byte either, so a cut
            // sequence stops here without reading past the text.
            if ((*bytes & 0xC0) != 0x80) return false;
            value = (value << 6) | (*bytes++ & 0x3F);
        }
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        decoded.push_back(value);
    }
    return true;
}

}  // namespace ClientDriverAPI
