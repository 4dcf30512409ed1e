#include "JobStore.h"

#include <algorithm>

namespace DriverSimulation {

std::vector<Job>::iterator JobStore::Find(const std::string& name) {
    return std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.name == name; });
}

std::vector<Job>::const_iterator JobStore::Find(const std::string& name) const {
    return std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.name == name; });
}

ServiceStatus JobStore::Add(const std::string& name, const std::string& data, unsigned int parameter,
                            const JobSettings& settings) {
    if (name.empty()) return StatusInvalidJobName;
    std::lock_guard<std::mutex> lock(mutex_);
    if (Find(name) != jobs_.end()) return StatusJobExists;
    Job job;
    job.name = name;
    job.data = data;
    job.parameter = parameter;
    job.settings = settings;
    jobs_.push_back(std::move(job));
    return StatusOk;
}

ServiceStatus JobStore::Delete(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto job = Find(name);
    if (job == jobs_.end()) return StatusUnknownJob;
    if (job->measuring) return StatusBusy;
    jobs_.erase(job);
    return StatusOk;
}

std::vector<JobAdvancedInfo> JobStore::List() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<JobAdvancedInfo> list;
    list.reserve(jobs_.size());
    for (const Job& job : jobs_) list.push_back({job.name, job.parameter, job.runs, job.samplesMeasured > 0});
    return list;
}

ServiceStatus JobStore::BeginMeasuring(const std::string& name, Job& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = Find(name);
    if (found == jobs_.end()) return StatusUnknownJob;
    if (found->measuring) return StatusBusy;
    found->measuring = true;
    job = *found;
    return StatusOk;
}

void JobStore::EndMeasuring(const std::string& name, bool completed, int samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The job cannot have gone: Delete refuses a job while it is measured.
    const auto found = Find(name);
    if (found == jobs_.end()) return;
    found->measuring = false;
    if (!completed) return;
    ++found->runs;
    found->samplesMeasured = samples;
}

ServiceStatus JobStore::Results(const std::string& name, Job& job) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = Find(name);
    if (found == jobs_.end()) return StatusUnknownJob;
    if (found->samplesMeasured == 0) return StatusNoResults;
    job = *found;
    return StatusOk;
}

bool JobStore::Lookup(const std::string& name, Job& job) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = Find(name);
    if (found == jobs_.end()) return false;
    job = *found;
    return true;
}

}  // namespace DriverSimulation
