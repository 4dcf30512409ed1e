// The hex examples of docs/protocol.md: each is a fenced block opened by
// "```hex message=LABEL" and holds one whole frame, header included, as hex
// digits; whitespace separates groups and "#" starts a comment to the end
// of the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ProtocolDocument {

struct Example {
    std::string label;
    std::vector<std::uint8_t> bytes;
    std::size_t line = 0;  ///< of the opening fence, for messages
};

/// Every example of the document at `path`, in document order. Throws
/// std::runtime_error when the file cannot be read or a block holds
/// something other than pairs of hex digits, or is not closed.
std::vector<Example> ReadExamples(const std::string& path);

}  // namespace ProtocolDocument
