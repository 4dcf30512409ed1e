#include "ServiceLink.h"

#include <string>

namespace OstrilanCli {
namespace {

// Report codes as ostrilan.h lists them (ostrilan_report_code_name names
// them): a handler replaced, and a request that got no answer in time.
constexpr int HandlerReplaced = 2;
constexpr int RequestTimedOut = 15;

}  // namespace

ServiceLink::ServiceLink(ErrorOutput& err, bool verbose, std::uint32_t timeoutMs)
    : err_(err), verbose_(verbose), timeoutMs_(timeoutMs) {
    ostrilan_set_timeout(driver_.Get(), timeoutMs_);
    ostrilan_set_report_handler(&ServiceLink::Report, this);
}

ServiceLink::~ServiceLink() { ostrilan_set_report_handler(nullptr, nullptr); }

void ServiceLink::Report(void* context, int code, const char* text) {
    auto* link = static_cast<ServiceLink*>(context);
    // The attempt's reports are expected when the service has to be started
    // (the first connection is refused), and a time-out has an error line of
    // the client's own: both are shown only on request. Code 2 says only
    // that one handler replaced another.
    const bool quiet = link->linking_ || code == RequestTimedOut;
    if (code == HandlerReplaced || (quiet && !link->verbose_)) return;
    link->err_.Line(std::string("network: ") + text);
}

ostrilan_result ServiceLink::Link(const std::optional<NetAddress>& netAddress, std::int32_t& status) {
    linking_ = true;
    const ostrilan_result result = netAddress ? ostrilan_net_connect(driver_.Get(), netAddress->data(), &status)
                                              : ostrilan_connect(driver_.Get(), &status);
    linking_ = false;
    return result;
}

}  // namespace OstrilanCli
