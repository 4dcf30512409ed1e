#include "Faults.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace DriverSimulation {
namespace {

constexpr const char* RequestNames[] = {"add-job",      "delete-job",  "get-jobs",    "do-job",
                                        "cancel",       "get-measure", "get-sample",  "get-log",
                                        "user-message", "connect",     "net-connect", "any"};
constexpr const char* JobRequestNames[] = {"add-job", "delete-job", "do-job", "get-measure", "get-sample", "any"};

template <std::size_t N>
bool OneOf(const char* const (&names)[N], const std::string& name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// A decimal number of at most `limit`, with a leading '-' where `negative` allows.
bool ParseNumber(const std::string& text, bool negative, std::int64_t limit, std::int64_t& value) {
    std::size_t at = negative && !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() <= at || text.size() - at > 10) return false;
    std::int64_t result = 0;
    for (; at < text.size(); ++at) {
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) return false;
        result = result * 10 + (text[at] - '0');
    }
    if (result > limit) return false;
    value = text[0] == '-' ? -result : result;
    return true;
}

bool ParseMode(const std::string& text, Fault& fault) {
    static const struct {
        const char* name;
        FaultMode mode;
    } plain[] = {{"silent", FaultMode::Silent},
                 {"close", FaultMode::Close},
                 {"cut", FaultMode::Cut},
                 {"garbage", FaultMode::Garbage},
                 {"wrong-id", FaultMode::WrongId}};
    for (const auto& entry : plain) {
        if (text == entry.name) {
            fault = Fault{entry.mode, 0, 0};
            return true;
        }
    }
    std::int64_t value = 0;
    if (text.rfind("delay=", 0) == 0) {
        if (!ParseNumber(text.substr(6), false, MaxFaultDelayMs, value)) return false;
        fault = Fault{FaultMode::Delay, static_cast<std::uint32_t>(value), 0};
        return true;
    }
    if (text.rfind("status=", 0) == 0) {
        if (!ParseNumber(text.substr(7), true, 2147483647, value)) return false;
        fault = Fault{FaultMode::Status, 0, static_cast<std::int32_t>(value)};
        return true;
    }
    return false;
}

}  // namespace

bool ParseFaultRule(const std::string& text, FaultRule& rule) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    FaultRule parsed;
    parsed.request = text.substr(0, colon);
    if (!OneOf(RequestNames, parsed.request) || !ParseMode(text.substr(colon + 1), parsed.fault)) return false;
    rule = parsed;
    return true;
}

bool NamesAJob(const std::string& request) { return OneOf(JobRequestNames, request); }

Fault FindFault(const std::vector<FaultRule>& rules, const std::string& request) {
    for (const FaultRule& rule : rules) {
        if (rule.request == request || rule.request == "any") return rule.fault;
    }
    return Fault{};
}

std::string Describe(const std::string& request, const Fault& fault) {
    std::string mode;
    switch (fault.mode) {
        case FaultMode::None: mode = "none"; break;
        case FaultMode::Silent: mode = "silent"; break;
        case FaultMode::Delay: mode = "delay=" + std::to_string(fault.delayMs); break;
        case FaultMode::Close: mode = "close"; break;
        case FaultMode::Cut: mode = "cut"; break;
        case FaultMode::Garbage: mode = "garbage"; break;
        case FaultMode::Status: mode = "status=" + std::to_string(fault.status); break;
        case FaultMode::WrongId: mode = "wrong-id"; break;
    }
    return request + ":" + mode;
}

}  // namespace DriverSimulation
