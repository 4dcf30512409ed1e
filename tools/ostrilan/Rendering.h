// How ostrilan shows the records: as readable tables, and as JSON.
#pragma once

#include <OstrilanDriverAPI/Records.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace OstrilanCli {

/// JSON whose objects keep their keys in the order written.
using Json = nlohmann::ordered_json;

/// The job list as a table, one row per job.
std::string JobsTable(const std::vector<JobAdvancedInfo>& jobs);
Json JobsJson(const std::vector<JobAdvancedInfo>& jobs);

/// A measurement record as a table: one column per angle, one row per
/// spectral value (400 to 700 nm) and per other field, then the images.
std::string MeasurementsTable(const OstrilanMeasurementsFull& record);

/// A measurement record as JSON: the two maps as arrays in angle order, the
/// image blocks as their sizes in bytes.
Json MeasurementsJson(const OstrilanMeasurementsFull& record);

/// The double nearest to the shortest decimal that reads back as `value`, so
/// that JSON shows 0.25 and not 0.25000000372529.
double ShortestDouble(float value);

}  // namespace OstrilanCli
