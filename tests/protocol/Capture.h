// Captures made from known bytes: text2pcap wraps each segment in synthetic
// Ethernet, IPv4 and TCP headers (127.0.0.1:40000 to 127.0.0.1:8889 for the
// requests, the other way for the answers, with sequence numbers per
// direction), and tshark decodes them with the dissector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Capture {

using Bytes = std::vector<std::uint8_t>;

/// One TCP segment's payload and its direction.
struct Segment {
    bool toService = true;
    Bytes bytes;
};

/// For each packet, for each field asked for, every value tshark shows.
using Rows = std::vector<std::vector<std::vector<std::string>>>;

/// Empty when text2pcap and a tshark with Lua are at hand, else why not.
std::string MissingTools();

/// Writes `segments` to `name`.pcap in the current directory and returns what
/// tshark with the dissector shows of `fields` in each packet. Throws
/// std::runtime_error when a tool fails.
Rows Dissect(const std::string& name, const std::vector<Segment>& segments, const std::vector<std::string>& fields);

/// The values of field `index` over all rows, in packet order.
std::vector<std::string> Column(const Rows& rows, std::size_t index);

}  // namespace Capture
