// What copies of one OstrilanRemoteDriver share besides the connection
// pointer: how many hold it, and the job list the last GetJobs replaced.
#pragma once

#include <OstrilanDriverAPI/Records.h>

#include <atomic>
#include <vector>

struct OstrilanLinkShare {
    std::atomic<unsigned> holders{1};
    /// The next job list is decoded into this one's elements, so that their
    /// storage is reused instead of allocated and freed anew; every field of
    /// every element is overwritten. At most one list's worth; emptied by
    /// Terminate.
    std::vector<JobAdvancedInfo> spareJobs;
};
