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

/// Where the 31 spectral values lie. The protocol does not say which
/// wavelengths they belong to, so they are known by their index 0..30 unless
/// the user gives the first wavelength and the step (--wavelengths 400:10).
struct SpectrumAxis {
    bool wavelengths = false;  ///< false: by index
    double start = 0;          ///< nm of the value at index 0
    double step = 1;           ///< nm from one value to the next

    double At(std::size_t index) const {
        const double position = static_cast<double>(index);
        return wavelengths ? start + step * position : position;
    }
    /// A row's label: "7", or "470 nm".
    std::string Label(std::size_t index) const;
    /// The axis's title: "index", or "wavelength (nm)".
    std::string Title() const { return wavelengths ? "wavelength (nm)" : "index"; }
};

/// Reads "START:STEP" (two numbers, the step above 0); false for anything else.
bool ParseSpectrumAxis(const std::string& text, SpectrumAxis& axis);

/// A measurement record as a table: one column per angle, one row per
/// spectral value (labelled as `axis` says) and per other field, then the
/// images.
std::string MeasurementsTable(const OstrilanMeasurementsFull& record, const SpectrumAxis& axis);

/// A measurement record as JSON: the two maps as arrays in angle order, the
/// image blocks as their sizes in bytes; with wavelengths given, also
/// "wavelengths", the 31 values' wavelengths in nm.
Json MeasurementsJson(const OstrilanMeasurementsFull& record, const SpectrumAxis& axis);

/// The double nearest to the shortest decimal that reads back as `value`, so
/// that JSON shows 0.25 and not 0.25000000372529.
double ShortestDouble(float value);

}  // namespace OstrilanCli
