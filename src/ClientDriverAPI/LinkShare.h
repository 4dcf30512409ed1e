// What copies of one OstrilanRemoteDriver share besides the connection
// pointer: how many hold it, and whether a time-out has dropped it.
#pragma once

#include <atomic>

struct OstrilanLinkShare {
    std::atomic<unsigned> holders{1};
    /// Set once a request timed out: the connection is shut, and every copy
    /// treats the link as gone.
    std::atomic<bool> dropped{false};
};
