// The simulated instrument's job list, shared by every client of the service,
// and the answers kept for the jobs' last runs. Thread-safe: every operation
// takes the store's lock for its whole length.
#pragma once

#include <OstrilanDriverAPI/Records.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ByteBuffer/ByteStorage.h"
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
    std::uint64_t run = 0;    ///< the store's id of the last completed run's record (unique in the store); 0: none.
                              ///< A re-run with the same samples keeps it: it gives the same record
};

/// A whole answer frame, header and payload, as it goes on the wire.
using AnswerFrame = ByteStorage;
using KeptFrame = std::shared_ptr<const AnswerFrame>;

/// Which answer of a run a frame is: the measurement, or the sample of that index.
constexpr int MeasurementAnswer = -1;

/// The bytes of answer frames the store keeps by default.
constexpr std::size_t DefaultKeptAnswerBytes = std::size_t{256} << 20;

class JobStore {
public:
    /// Keeps at most `keptAnswerBytes` of answer frames (0: none).
    explicit JobStore(std::size_t keptAnswerBytes = DefaultKeptAnswerBytes) : keptBudget_(keptAnswerBytes) {}

    /// Adds a job: StatusInvalidJobName for an empty name, StatusJobExists
    /// when the name is taken, else StatusOk.
    ServiceStatus Add(const std::string& name, const std::string& data, unsigned int parameter,
                      const JobSettings& settings);

    /// Removes a job and frees its kept answers: StatusUnknownJob, StatusBusy
    /// while it is measured, else StatusOk.
    ServiceStatus Delete(const std::string& name);

    /// The jobs in the order they were added: unsignedValue is the parameter,
    /// signedValue the number of completed runs, flag whether results exist.
    std::vector<JobAdvancedInfo> List() const;

    /// Marks the job as being measured and copies it into `job`:
    /// StatusUnknownJob, StatusBusy when it already is, else StatusOk.
    ServiceStatus BeginMeasuring(const std::string& name, Job& job);

    /// Ends the measurement begun by BeginMeasuring; a completed one counts as
    /// a run, leaves results of `samples` samples and frees the answers kept
    /// for the run before.
    void EndMeasuring(const std::string& name, bool completed, int samples);

    /// Copies the job into `job`; false when there is none of that name.
    bool Lookup(const std::string& name, Job& job) const;

    /// Copies a job that has results into `job`: StatusUnknownJob, StatusNoResults, else StatusOk.
    ServiceStatus Results(const std::string& name, Job& job) const;

    /// The frame kept for answer `which` of run `run`; null when none is.
    KeptFrame KeptAnswer(std::uint64_t run, int which);

    /// Keeps `frame` as answer `which` of run `run` of job `name`, and
    /// returns it. It is kept only while that run is the job's last one and
    /// the frame fits the budget; the answers used longest ago give way to
    /// it. When another caller kept one first, that one is returned.
    KeptFrame Keep(const std::string& name, std::uint64_t run, int which, AnswerFrame frame);

    /// The bytes the kept frames take (their storage); never above the budget.
    std::size_t KeptBytes() const;

private:
    using KeptKey = std::pair<std::uint64_t, int>;  ///< run, which answer
    struct Kept {
        KeptFrame frame;
        std::list<KeptKey>::iterator use;  ///< its place in uses_
    };

    std::vector<Job>::iterator Find(const std::string& name);
    std::vector<Job>::const_iterator Find(const std::string& name) const;
    void ForgetRun(std::uint64_t run);
    void Forget(std::map<KeptKey, Kept>::iterator kept);

    mutable std::mutex mutex_;
    std::vector<Job> jobs_;
    std::uint64_t lastRun_ = 0;
    const std::size_t keptBudget_;
    std::size_t keptBytes_ = 0;
    std::map<KeptKey, Kept> kept_;
    std::list<KeptKey> uses_;  ///< the kept answers, used most recently first
};

}  // namespace DriverSimulation
