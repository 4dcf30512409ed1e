/*
 * Turns a text file into labelled byte strings with a line-by-line reader whose state is one
 * pointer: null outside a block, otherwise the example being filled. Outside, lines are skipped
 * until one begins with the opening marker; inside, they go to the hex parser until a closing
 * fence. A line the parser refuses, or a block still open at the end, ends the read with an
 * exception, so the caller gets the examples whole or not at all.
 */
#include "ProtocolDocument.h"

#include <cctype>
#include <fstream>
#include <stdexcept>

namespace ProtocolDocument {
namespace {

constexpr const char* Opening = "```hex message=";

int HexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    const int lower = std::tolower(static_cast<unsigned char>(digit));
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// Appends the bytes of one line of a block; false when it holds anything but hex pairs.
bool AppendHexLine(const std::string& line, std::vector<std::uint8_t>& bytes) {
    const std::string data = line.substr(0, line.find('#'));
    std::size_t at = 0;
    while (at < data.size()) {
        if (std::isspace(static_cast<unsigned char>(data[at]))) {
            ++at;
            continue;
        }
        // A digit needs its partner right after it: "0A 1" stops here, and "0 A1" fails below
        // because a space has no hex value.
        if (at + 1 >= data.size()) return false;
        const int high = HexValue(data[at]);
        const int low = HexValue(data[at + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        at += 2;
    }
    return true;
}

}  // namespace

std::vector<Example> ReadExamples(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<Example> examples;
    std::string line;
    std::size_t number = 0;
    Example* open = nullptr;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (open == nullptr) {
            if (line.rfind(Opening, 0) != 0) continue;
            std::string label = line.substr(std::char_traits<char>::length(Opening));
            while (!label.empty() && std::isspace(static_cast<unsigned char>(label.back()))) label.pop_back();
            examples.push_back(Example{label, {}, number});
            // This pointer into the vector stays valid because nothing more is added until the
            // block closes and resets it.
            open = &examples.back();
        } else if (line.rfind("```", 0) == 0) {
            open = nullptr;
        } else if (!AppendHexLine(line, open->bytes)) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": not pairs of hex digits in example " +
                                     open->label);
        }
    }
    if (open != nullptr) throw std::runtime_error(path + ": example " + open->label + " is not closed");
    return examples;
}

}  // namespace ProtocolDocument
