// One whole session through the exported class, for the tests that watch
// where its memory comes from and goes to. Every text is longer than a small
// string, so that each one is a block of its own. Each part starts its
// service from a scratch directory and ends it again.
#pragma once

#include <chrono>

namespace WholeSession {

/// Which steps a part runs.
enum class Steps {
    /// Every request, the ones that hand texts, lists and maps to the caller included.
    All,
    /// Only the requests whose containers stay on one side: the caller's are read, never replaced.
    KeepingContainersApart,
};

/// From a directory without the service, true once Connect finds nobody on 8889.
bool NobodyListens(std::chrono::milliseconds patience);

/// Against the simulated service: Connect, AddJob2, DoJob, GetJobs, GetLog,
/// GetMeasure, GetSample, ShowMessage, DeleteJob, Terminate.
void AgainstTheService(Steps steps);

/// Against a stand-in that refuses GetJobs with a list of long names: the
/// caller's own list of long names stays as it was.
void AgainstARefusedJobList();

/// Asks a service that a failed part left running to end; from a directory without it.
void EndAnyService();

}  // namespace WholeSession
