// The client's link to the service for one command line, on the C
// interface: one driver with the command line's time limit, and the network
// library's reports on standard error while the link lives.
#pragma once

#include <OstrilanDriverAPI/ostrilan.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "Driver.h"
#include "ErrorOutput.h"

namespace OstrilanCli {

using NetAddress = std::array<std::uint8_t, 4>;

/// The time limit of ostrilan_set_timeout that waits without one.
constexpr std::uint32_t NoTimeLimit = OSTRILAN_NO_TIME_LIMIT;

class ServiceLink {
public:
    /// Reports of the network library go to `err` while the link lives;
    /// with `verbose`, so do those of the connection attempt and of a
    /// time-out (which the client's own error line names). `timeoutMs`
    /// bounds every request (NoTimeLimit: none).
    ServiceLink(ErrorOutput& err, bool verbose, std::uint32_t timeoutMs);
    /// Takes the report handler away again, so that no report reaches an
    /// output that may be gone.
    ~ServiceLink();
    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    /// Connect, or net-connect with `netAddress`; the service's status goes
    /// to `status` with OSTRILAN_OK.
    ostrilan_result Link(const std::optional<NetAddress>& netAddress, std::int32_t& status);

    ostrilan_driver* Driver() const { return driver_.Get(); }
    std::uint32_t TimeoutMs() const { return timeoutMs_; }
    ErrorOutput& Err() { return err_; }

private:
    static void Report(void* context, int code, const char* text);

    ErrorOutput& err_;
    const bool verbose_;
    const std::uint32_t timeoutMs_;
    std::atomic<bool> linking_{false};  ///< the connection attempt is under way
    OstrilanCli::Driver driver_;
};

}  // namespace OstrilanCli
