// The simulated instrument's job list, shared by every client of the service.
// Thread-safe: every operation takes the store's lock for its whole length.
#pragma once

#include <OstrilanDriverAPI/Records.h>

#include <mutex>
#include <string>
#include <vector>

#include "JobSettings.h"
#include "ServiceStatus.h"

namespace DriverSimulation {

/// One job as the store keeps it.
struct Job {
    std::string name;
    std::string data;
    unsigned int parameter = 0;
    JobSettings settings;
    int runs = 0;             ///< measurements completed
    int samplesMeasured = 0;  ///< samples of the last completed measurement; 0: no results
    bool measuring = false;   ///< a DoJob of it is in progress
};

class JobStore {
public:
    /// Adds a job: StatusInvalidJobName for an empty name, StatusJobExists
    /// when the name is taken, else StatusOk.
    ServiceStatus Add(const std::string& name, const std::string& data, unsigned int parameter,
                      const JobSettings& settings);

    /// Removes a job: StatusUnknownJob, StatusBusy while it is measured, else StatusOk.
    ServiceStatus Delete(const std::string& name);

    /// The jobs in the order they were added: unsignedValue is the parameter,
    /// signedValue the number of completed runs, flag whether results exist.
    std::vector<JobAdvancedInfo> List() const;

    /// Marks the job as being measured and copies it into `job`:
    /// StatusUnknownJob, StatusBusy when it already is, else StatusOk.
    ServiceStatus BeginMeasuring(const std::string& name, Job& job);

    /// Ends the measurement begun by BeginMeasuring; a completed one counts as
    /// a run and leaves results of `samples` samples.
    void EndMeasuring(const std::string& name, bool completed, int samples);

    /// Copies the job into `job`; false when there is none of that name.
    bool Lookup(const std::string& name, Job& job) const;

    /// Copies a job that has results into `job`: StatusUnknownJob, StatusNoResults, else StatusOk.
    ServiceStatus Results(const std::string& name, Job& job) const;

private:
    std::vector<Job>::iterator Find(const std::string& name);
    std::vector<Job>::const_iterator Find(const std::string& name) const;

    mutable std::mutex mutex_;
    std::vector<Job> jobs_;
};

}  // namespace DriverSimulation
