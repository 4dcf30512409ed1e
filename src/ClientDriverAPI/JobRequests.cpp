// The job requests: add, run, delete, list, cancel.
#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include "ClientDriverAPI/LinkShare.h"
#include "ClientDriverAPI/StatusRequest.h"
#include "Protocol/MessageIds.h"

using ClientDriverAPI::Outcome;
using ClientDriverAPI::StatusOf;

// The link is checked first: without one nothing is built or sent, and NotConnected takes the
// place of a status.
int OstrilanRemoteDriver::AddJob2(const std::string& jobName, const std::string& jobData, unsigned int jobParameter) {
    if (Link() == nullptr) return NotConnected;
    MsgAddJob request{jobName, jobData, jobParameter};
    return StatusOf(share->session, MessageId::AddJob, request, requestTimeoutMs);
}

int OstrilanRemoteDriver::DoJob(const std::string& jobName) {
    if (Link() == nullptr) return NotConnected;
    MsgDoJob request{jobName};
    return StatusOf(share->session, MessageId::DoJob, request, requestTimeoutMs);
}

// False covers a missing link as well as any nonzero StatusOf result.
bool OstrilanRemoteDriver::DeleteJob(const std::string& jobName) {
    if (Link() == nullptr) return false;
    MsgDeleteJob request{jobName};
    return StatusOf(share->session, MessageId::DeleteJob, request, requestTimeoutMs) == 0;
}

// Gives 0 for an empty list and for a failure alike; on failure `jobs` keeps its old entries.
int OstrilanRemoteDriver::GetJobs(std::vector<JobAdvancedInfo>& jobs) {
    if (Link() == nullptr) return 0;
    bool taken = false;
    share->session.GetJobs(requestTimeoutMs, [&](Outcome outcome, MsgAnswerJobInfo& answer) {
        taken = outcome == Outcome::Answered && answer.status == 0;
        if (!taken) return;
        // A list much shorter than the storage it was decoded into does not
        // keep all of it.
        if (answer.jobs.capacity() / 4 > answer.jobs.size()) answer.jobs.shrink_to_fit();
        // Swapped after the trim, which must act on the answer's vector: capacity 100 with 20 jobs
        // shrinks (25 > 20), with 25 jobs it stays.
        jobs.swap(answer.jobs);
    });
    // Without `taken`, a failed request would return the count of entries left from before the
    // call.
    return taken ? static_cast<int>(jobs.size()) : 0;
}

int OstrilanRemoteDriver::Cancel() {
    if (Link() == nullptr) return NotConnected;
    MsgCancel request;
    return StatusOf(share->session, MessageId::Cancel, request, requestTimeoutMs);
}
