// What copies of one OstrilanRemoteDriver share: the session, and how many
// hold it.
#pragma once

#include <atomic>

#include "ClientDriverAPI/Session.h"

struct OstrilanLinkShare {
    std::atomic<unsigned> holders{1};
    /// The class keeps a link whose handshake failed (see Session.h).
    ClientDriverAPI::Session session{ClientDriverAPI::LinkPolicy::KeepFailedLinks};
};
