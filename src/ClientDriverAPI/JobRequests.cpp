// The job requests: add, run, delete, list, cancel.
#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <utility>

#include "ClientDriverAPI/LinkShare.h"
#include "ClientDriverAPI/RequestCore.h"
#include "ClientDriverAPI/StatusRequest.h"
#include "Protocol/MessageIds.h"

using ClientDriverAPI::StatusOf;

int OstrilanRemoteDriver::AddJob2(const std::string& jobName, const std::string& jobData, unsigned int jobParameter) {
    Network::Connection* link = Link();
    if (link == nullptr) return NotConnected;
    MsgAddJob request{jobName, jobData, jobParameter};
    return StatusOf(*link, MessageId::AddJob, request, requestTimeoutMs);
}

int OstrilanRemoteDriver::DoJob(const std::string& jobName) {
    Network::Connection* link = Link();
    if (link == nullptr) return NotConnected;
    MsgDoJob request{jobName};
    return StatusOf(*link, MessageId::DoJob, request, requestTimeoutMs);
}

bool OstrilanRemoteDriver::DeleteJob(const std::string& jobName) {
    Network::Connection* link = Link();
    if (link == nullptr) return false;
    MsgDeleteJob request{jobName};
    return StatusOf(*link, MessageId::DeleteJob, request, requestTimeoutMs) == 0;
}

int OstrilanRemoteDriver::GetJobs(std::vector<JobAdvancedInfo>& jobs) {
    Network::Connection* link = Link();
    if (link == nullptr) return 0;
    MsgGetJobs request;
    MsgAnswerJobInfo answer;
    answer.jobs.swap(share->spareJobs);
    const ClientDriverAPI::Outcome outcome =
        ClientDriverAPI::RequestAnswer(*link, MessageId::GetJobs, request, answer, requestTimeoutMs);
    const bool taken = outcome == ClientDriverAPI::Outcome::Answered && answer.status == 0;
    if (taken) {
        // A list much shorter than the storage it was decoded into does not
        // keep all of it.
        if (answer.jobs.capacity() / 4 > answer.jobs.size()) answer.jobs.shrink_to_fit();
        jobs.swap(answer.jobs);
    }
    // What the answer holds now (the list it replaced, or the refused one)
    // is the next call's decode target.
    share->spareJobs.swap(answer.jobs);
    return taken ? static_cast<int>(jobs.size()) : 0;
}

int OstrilanRemoteDriver::Cancel() {
    Network::Connection* link = Link();
    if (link == nullptr) return NotConnected;
    MsgCancel request;
    return StatusOf(*link, MessageId::Cancel, request, requestTimeoutMs);
}
