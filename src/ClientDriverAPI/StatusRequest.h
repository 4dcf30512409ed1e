// The round trip that most of the class's requests share: a request, then
// the generic answer under the same id.
#pragma once

#include <cstdint>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include "ClientDriverAPI/Session.h"

namespace ClientDriverAPI {

// The service's status. A link that breaks before the answer gives
// NotConnected: 0 would claim success, and no status arrived.
template <class Request>
int StatusOf(Session& session, std::uint64_t type, Request& request, std::uint32_t timeoutMs) {
    std::int32_t status = 0;
    const Outcome outcome = session.Status(type, request, status, timeoutMs);
    return outcome == Outcome::Answered ? status : NotConnected;
}

}  // namespace ClientDriverAPI
