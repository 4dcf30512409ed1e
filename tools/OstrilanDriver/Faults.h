// Faults the service can be told to put into its answers, so that a client's
// handling of a misbehaving service can be rehearsed: for every link with
// --fault REQUEST:MODE, or for the requests that name one job with a
// fault=REQUEST:MODE token in its data. The request is carried out as
// always; only its answer is changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DriverSimulation {

enum class FaultMode {
    None,
    Silent,   ///< no answer at all
    Delay,    ///< the answer, delayMs later
    Close,    ///< the link closed instead of the answer
    Cut,      ///< the header and half the payload, then the link closed
    Garbage,  ///< the right header, the payload replaced by pseudo-random bytes
    Status,   ///< the answer with `status` in place of its own
    WrongId,  ///< the answer under its id plus WrongIdOffset
};

struct Fault {
    FaultMode mode = FaultMode::None;
    std::uint32_t delayMs = 0;
    std::int32_t status = 0;
};

/// One --fault or fault= setting: `request` is a request name or "any".
struct FaultRule {
    std::string request;
    Fault fault;
};

/// A wrong-id answer travels under its own id plus this, an id no request has.
constexpr std::uint64_t WrongIdOffset = 1000;

/// The longest delay=MS, as for a measurement.
constexpr std::uint32_t MaxFaultDelayMs = 600000;

/// Reads "REQUEST:MODE". REQUEST is one of add-job, delete-job, get-jobs,
/// do-job, cancel, get-measure, get-sample, get-log, user-message, connect,
/// net-connect, or any; MODE is silent, delay=MS, close, cut, garbage,
/// status=N or wrong-id. False, with `rule` untouched, for anything else.
bool ParseFaultRule(const std::string& text, FaultRule& rule);

/// True for the requests that name a job (add-job, delete-job, do-job,
/// get-measure, get-sample) and "any": what a job's fault= may name.
bool NamesAJob(const std::string& request);

/// The fault of the first rule that names `request` or "any"; None when none does.
Fault FindFault(const std::vector<FaultRule>& rules, const std::string& request);

/// "REQUEST:MODE" again, for the log.
std::string Describe(const std::string& request, const Fault& fault);

}  // namespace DriverSimulation
