// The job requests: add, run, delete, list, cancel.
#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <utility>

#include "ClientDriverAPI/RequestCore.h"
#include "ClientDriverAPI/StatusRequest.h"
#include "Protocol/MessageIds.h"

using ClientDriverAPI::StatusOf;

int OstrilanRemoteDriver::AddJob2(const std::string& jobName, const std::string& jobData, unsigned int jobParameter) {
    if (connection == nullptr) return NotConnected;
    MsgAddJob request{jobName, jobData, jobParameter};
    return StatusOf(*connection, MessageId::AddJob, request);
}

int OstrilanRemoteDriver::DoJob(const std::string& jobName) {
    if (connection == nullptr) return NotConnected;
    MsgDoJob request{jobName};
    return StatusOf(*connection, MessageId::DoJob, request);
}

bool OstrilanRemoteDriver::DeleteJob(const std::string& jobName) {
    if (connection == nullptr) return false;
    MsgDeleteJob request{jobName};
    return StatusOf(*connection, MessageId::DeleteJob, request) == 0;
}

int OstrilanRemoteDriver::GetJobs(std::vector<JobAdvancedInfo>& jobs) {
    if (connection == nullptr) return 0;
    MsgGetJobs request;
    MsgAnswerJobInfo answer;
    if (ClientDriverAPI::RequestAnswer(*connection, MessageId::GetJobs, request, answer) !=
            ClientDriverAPI::Outcome::Answered ||
        answer.status != 0)
        return 0;
    jobs = std::move(answer.jobs);  // the answer dies here: its list is moved, not copied
    return static_cast<int>(jobs.size());
}

int OstrilanRemoteDriver::Cancel() {
    if (connection == nullptr) return NotConnected;
    MsgCancel request;
    return StatusOf(*connection, MessageId::Cancel, request);
}
