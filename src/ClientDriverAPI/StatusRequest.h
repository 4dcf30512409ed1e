// The round trip that most requests share: a request, then the generic
// answer under the same id.
#pragma once

#include <cstdint>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include "Messages/RawMessages.h"
#include "Network/Connection.h"

namespace ClientDriverAPI {

// Sends `request` under `type` and awaits the generic answer of the same id.
// A link that breaks before the answer gives NotConnected: 0 would claim
// success, and no status arrived.
template <class Request>
int StatusOf(Network::Connection& connection, std::uint64_t type, Request& request) {
    connection.SendMessage(type, request);
    MsgAnswer answer;
    if (!connection.ReceiveMessage(type, answer, Network::NoTimeLimit)) return NotConnected;
    return answer.status;
}

}  // namespace ClientDriverAPI
