#include "JobSettings.h"

#include <cctype>

namespace DriverSimulation {
namespace {

// A decimal number of at most `limit`; no sign, no spaces, no empty text.
bool ParseBounded(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t result = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        result = result * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (result > limit) return false;
    value = result;
    return true;
}

bool IsSeparator(char c) { return c == ';' || std::isspace(static_cast<unsigned char>(c)); }

}  // namespace

bool ParseJobSettings(const std::string& data, const JobSettings& defaults, JobSettings& settings) {
    JobSettings parsed = defaults;
    std::size_t position = 0;
    while (position < data.size()) {
        while (position < data.size() && IsSeparator(data[position])) ++position;
        std::size_t end = position;
        while (end < data.size() && !IsSeparator(data[end])) ++end;
        const std::string token = data.substr(position, end - position);
        position = end;
        std::uint64_t value = 0;
        if (token.rfind("delay-ms=", 0) == 0) {
            if (!ParseBounded(token.substr(9), MaxMeasureDelayMs, value)) return false;
            parsed.measureDelayMs = static_cast<std::uint32_t>(value);
        } else if (token.rfind("samples=", 0) == 0) {
            if (!ParseBounded(token.substr(8), MaxSamples, value) || value == 0) return false;
            parsed.samples = static_cast<int>(value);
        } else if (token.rfind("fault=", 0) == 0) {
            FaultRule rule;
            if (!ParseFaultRule(token.substr(6), rule) || !NamesAJob(rule.request)) return false;
            parsed.faults.push_back(rule);
        }
    }
    settings = parsed;
    return true;
}

}  // namespace DriverSimulation
