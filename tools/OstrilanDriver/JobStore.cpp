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
    ForgetRun(job->run);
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
    // A record depends only on the job's name, data and samples (and the
    // service's image size): a re-run with the samples of the last one gives
    // it byte for byte again, so that run's kept answers stay its answers.
    if (found->run != 0 && found->samplesMeasured == samples) return;
    found->samplesMeasured = samples;
    ForgetRun(found->run);
    found->run = ++lastRun_;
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

KeptFrame JobStore::KeptAnswer(std::uint64_t run, int which) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto kept = kept_.find({run, which});
    if (kept == kept_.end()) return nullptr;
    uses_.splice(uses_.begin(), uses_, kept->second.use);
    return kept->second.frame;
}

KeptFrame JobStore::Keep(const std::string& name, std::uint64_t run, int which, AnswerFrame frame) {
    auto made = std::make_shared<const AnswerFrame>(std::move(frame));
    const std::size_t bytes = made->capacity();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto job = Find(name);
    // A run replaced or deleted meanwhile keeps nothing: its frame would
    // never be asked for again.
    if (job == jobs_.end() || job->run != run || bytes > keptBudget_) return made;
    const auto existing = kept_.find({run, which});
    if (existing != kept_.end()) return existing->second.frame;
    while (keptBytes_ + bytes > keptBudget_) Forget(kept_.find(uses_.back()));
    uses_.push_front({run, which});
    kept_.emplace(uses_.front(), Kept{made, uses_.begin()});
    keptBytes_ += bytes;
    return made;
}

std::size_t JobStore::KeptBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keptBytes_;
}

void JobStore::ForgetRun(std::uint64_t run) {
    if (run == 0) return;
    // The keys sort by run first, so a run's answers lie side by side.
    auto kept = kept_.lower_bound({run, MeasurementAnswer});
    while (kept != kept_.end() && kept->first.first == run) Forget(kept++);
}

void JobStore::Forget(std::map<KeptKey, Kept>::iterator kept) {
    keptBytes_ -= kept->second.frame->capacity();
    uses_.erase(kept->second.use);
    kept_.erase(kept);
}

}  // namespace DriverSimulation
