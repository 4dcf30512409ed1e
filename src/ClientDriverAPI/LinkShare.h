// What copies of one OstrilanRemoteDriver share besides the connection
// pointer: how many hold it.
#pragma once

#include <atomic>

struct OstrilanLinkShare {
    std::atomic<unsigned> holders{1};
};
