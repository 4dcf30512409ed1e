// The text checks that tell a dotted IPv4 address from a host name.
#pragma once

#include <string>
#include <vector>

namespace Network {

/// True for four non-empty runs of decimal digits separated by dots
/// (the values are not examined).
bool IsIPv4Address(const char* text);

/// The non-empty pieces of `text` between occurrences of `delimiter`, in order.
std::vector<std::string> Split(const std::string& text, char delimiter);

}  // namespace Network
