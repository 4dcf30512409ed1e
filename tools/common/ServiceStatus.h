// The status codes that the simulated driver service answers with. 0 is
// success, as the protocol fixes; the others are this service's own, and the
// command-line client names them in its error lines.
#pragma once

namespace DriverSimulation {

enum ServiceStatus : int {
    StatusOk = 0,
    StatusUnknownJob = 1,       ///< no job of that name
    StatusJobExists = 2,        ///< AddJob2 with a name already in the list
    StatusInvalidJobName = 3,   ///< AddJob2 with an empty name
    StatusNoResults = 4,        ///< the job has not been measured yet
    StatusUnknownSample = 5,    ///< sampleIndex outside the job's samples
    StatusCancelled = 6,        ///< DoJob ended by a Cancel before it completed
    StatusNothingToCancel = 7,  ///< Cancel while no measurement is in progress
    StatusBusy = 8,             ///< the job is being measured, or this link already awaits a measurement
    StatusInvalidText = 9,      ///< ShowMessage text holding a value that is no Unicode scalar value
    StatusInvalidJobData = 10,  ///< AddJob2 data with a malformed setting (delay-ms=, samples=, fault=)
    StatusNoResources = 11,     ///< the service could not start what the request needs (a measuring thread)
};

/// A few words on `status`, or null for a code the simulated service never gives.
inline const char* DescribeStatus(int status) {
    switch (status) {
        case StatusOk: return "success";
        case StatusUnknownJob: return "no job of that name";
        case StatusJobExists: return "a job of that name already exists";
        case StatusInvalidJobName: return "the job name is empty";
        case StatusNoResults: return "the job has not been measured yet";
        case StatusUnknownSample: return "no sample of that index";
        case StatusCancelled: return "the measurement was cancelled";
        case StatusNothingToCancel: return "no measurement in progress";
        case StatusBusy: return "a measurement is in progress";
        case StatusInvalidText: return "the text holds an invalid character";
        case StatusInvalidJobData: return "the job data holds a malformed setting";
        case StatusNoResources: return "the service lacks the resources for it";
        default: return nullptr;
    }
}

}  // namespace DriverSimulation
