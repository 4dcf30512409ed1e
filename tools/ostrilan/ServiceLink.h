// The client's link to the service for one command line: it connects the
// exported class and keeps the network library's reports off the output.
#pragma once

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>

namespace OstrilanCli {

using NetAddress = std::array<unsigned char, 4>;

class ServiceLink {
public:
    /// Reports of the network library go to `err` while the link lives;
    /// with `verbose`, so do those of the connection attempt itself.
    ServiceLink(std::ostream& err, bool verbose);
    /// Puts the library's silent handler back, so no report reaches a stream
    /// that may be gone.
    ~ServiceLink();
    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    /// Connect, or NetConnect with `netAddress`; true when the service accepted.
    bool Link(const std::optional<NetAddress>& netAddress);

    OstrilanRemoteDriver& Driver() { return driver_; }

private:
    std::ostream& err_;
    bool verbose_;
    OstrilanRemoteDriver driver_;
};

}  // namespace OstrilanCli
