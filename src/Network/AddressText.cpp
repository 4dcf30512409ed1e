#include "Network/AddressText.h"

#include <cctype>
#include <cstring>

namespace Network {

bool IsIPv4Address(const char* text) {
    if (text == nullptr || std::strlen(text) < 7) return false;
    const std::vector<std::string> pieces = Split(text, '.');
    if (pieces.size() != 4) return false;
    for (const std::string& piece : pieces) {
        for (const char c : piece) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        }
    }
    return true;
}

std::vector<std::string> Split(const std::string& text, char delimiter) {
    std::vector<std::string> pieces;
    std::string current;
    for (const char c : text) {
        if (c == delimiter) {
            // Empty pieces are dropped: "a..b" gives "a" and "b".
            if (!current.empty()) pieces.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // No delimiter follows the last piece.
    if (!current.empty()) pieces.push_back(current);
    return pieces;
}

}  // namespace Network
