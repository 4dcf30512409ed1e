// Makes the simulated instrument's measurement records. Everything follows
// from the job's name and data, so the same job always measures the same:
// a reflectance curve per angle (31 values, 400 to 700 nm in 10 nm steps),
// a few samples scattered around it, and per-angle images.
#pragma once

#include <OstrilanDriverAPI/Records.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace DriverSimulation {

/// The measuring angles, in degrees from the specular direction; the
/// SpectrumAngle keys of both maps.
constexpr std::array<int, 5> MeasuringAngles = {15, 25, 45, 75, 110};

/// The wavelength of spectrum[i] is FirstWavelengthNm + i * WavelengthStepNm.
constexpr int FirstWavelengthNm = 400;
constexpr int WavelengthStepNm = 10;

struct ImageSize {
    unsigned width = 64;
    unsigned height = 48;
};

class MeasurementGenerator {
public:
    /// Images of `size`; a zero width or height makes records without images.
    explicit MeasurementGenerator(ImageSize size) : size_(size) {}

    /// One sample (0-based) of the job: integer32 is 1, value7 of each
    /// image's info is `sampleIndex`.
    OstrilanMeasurementsFull Sample(const std::string& name, const std::string& data, int sampleIndex) const;

    /// The job's result over `samples` samples: each spectrum is the mean of
    /// the samples' spectra, integer32 is `samples`, value7 of the info is -1.
    OstrilanMeasurementsFull Mean(const std::string& name, const std::string& data, int samples) const;

    /// The bytes of one record's images, bytes1 and bytes2 of every angle.
    std::size_t ImageBytes() const { return std::size_t{2} * MeasuringAngles.size() * size_.width * size_.height; }

    /// The 64-bit fingerprint of a job (FNV-1a of name, a zero byte, data);
    /// integer64 of every record of the job.
    static std::uint64_t Fingerprint(const std::string& name, const std::string& data);

private:
    void AddImages(std::uint64_t fingerprint, int imageIndex, OstrilanMeasurementsFull& record) const;

    ImageSize size_;
};

}  // namespace DriverSimulation
