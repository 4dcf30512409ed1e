// The C interface's driver and answers as ostrilan holds them: each owned
// once and freed by its own ostrilan_*_free, and the answers turned into the
// records that the tables, the JSON and the pictures are made from.
#pragma once

#include <OstrilanDriverAPI/Records.h>
#include <OstrilanDriverAPI/ostrilan.h>

#include <memory>
#include <vector>

namespace OstrilanCli {

/// One ostrilan_driver for the lifetime of the object.
class Driver {
public:
    /// Throws std::bad_alloc when the library has no memory for a driver.
    Driver();
    ~Driver() { ostrilan_driver_free(driver_); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    ostrilan_driver* Get() const { return driver_; }

private:
    ostrilan_driver* driver_;
};

struct FreeJobList {
    void operator()(ostrilan_job_list* jobs) const { ostrilan_job_list_free(jobs); }
};
struct FreeMeasurements {
    void operator()(ostrilan_measurements* measurements) const { ostrilan_measurements_free(measurements); }
};
struct FreeText {
    void operator()(char* text) const { ostrilan_string_free(text); }
};

using JobListAnswer = std::unique_ptr<ostrilan_job_list, FreeJobList>;
using MeasurementsAnswer = std::unique_ptr<ostrilan_measurements, FreeMeasurements>;
using TextAnswer = std::unique_ptr<char, FreeText>;

/// The job list as records (a name keeps the NUL bytes it may hold).
std::vector<JobAdvancedInfo> JobsOf(const ostrilan_job_list& jobs);

/// A measurement answer as the record, keyed by angle.
OstrilanMeasurementsFull RecordOf(const ostrilan_measurements& measurements);

}  // namespace OstrilanCli
