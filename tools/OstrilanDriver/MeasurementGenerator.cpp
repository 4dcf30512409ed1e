#include "MeasurementGenerator.h"

#include <algorithm>
#include <cmath>

namespace DriverSimulation {
namespace {

constexpr std::size_t SpectrumLength = 31;

// SplitMix64: a small, well-mixed, fixed sequence of numbers per seed.
std::uint64_t Mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// A number in [0, 1) drawn from `seed` and `salt`.
double Unit(std::uint64_t seed, std::uint64_t salt) {
    return static_cast<double>(Mix(seed ^ Mix(salt)) >> 11) / 9007199254740992.0;
}

// The shape of a job's colour: a base level and one reflectance band, which
// flattens and moves a little towards the blue as the angle opens.
struct Curve {
    double base, height, peakNm, widthNm, flop;

    explicit Curve(std::uint64_t fingerprint)
        : base(0.04 + 0.22 * Unit(fingerprint, 1)),
          height(0.15 + 0.55 * Unit(fingerprint, 2)),
          peakNm(430.0 + 240.0 * Unit(fingerprint, 3)),
          widthNm(25.0 + 55.0 * Unit(fingerprint, 4)),
          flop(0.3 + 1.2 * Unit(fingerprint, 5)) {}

    double At(double nm, int angle) const {
        const double opening = (angle - MeasuringAngles.front()) / 95.0;  // 0 at 15°, 1 at 110°
        const double brightness = 1.0 / (1.0 + flop * opening * 2.0);
        const double peak = peakNm - 12.0 * opening;
        const double band = std::exp(-0.5 * std::pow((nm - peak) / widthNm, 2.0));
        return std::clamp((base + height * band) * brightness, 0.01, 0.98);
    }
};

// Fills value1..value3 from the spectrum: its mean, the wavelength of its
// highest value and that value.
void Summarize(OstrilanMeasurements& measurement) {
    double sum = 0;
    std::size_t peak = 0;
    for (std::size_t i = 0; i < SpectrumLength; ++i) {
        sum += measurement.spectrum[i];
        if (measurement.spectrum[i] > measurement.spectrum[peak]) peak = i;
    }
    measurement.value1 = static_cast<float>(sum / SpectrumLength);
    measurement.value2 = static_cast<float>(FirstWavelengthNm + WavelengthStepNm * static_cast<int>(peak));
    measurement.value3 = measurement.spectrum[peak];
}

OstrilanMeasurements SampleAt(std::uint64_t fingerprint, const Curve& curve, int angle, int sampleIndex) {
    OstrilanMeasurements measurement{};
    measurement.integer64 = static_cast<std::int64_t>(fingerprint);
    measurement.integer32 = 1;
    const auto sampleSeed = Mix(fingerprint ^ static_cast<std::uint64_t>(sampleIndex + 1) * 0x100000001B3ull);
    // Each sample is a little brighter or darker as a whole, plus a small
    // ripple per wavelength, so that samples differ but keep the curve.
    const double level = 1.0 + 0.03 * (Unit(sampleSeed, static_cast<std::uint64_t>(angle)) - 0.5);
    for (std::size_t i = 0; i < SpectrumLength; ++i) {
        const double nm = FirstWavelengthNm + WavelengthStepNm * static_cast<double>(i);
        const double ripple = 0.004 * (Unit(sampleSeed, static_cast<std::uint64_t>(angle) * 64 + i) - 0.5);
        measurement.spectrum[i] = static_cast<float>(std::clamp(curve.At(nm, angle) * level + ripple, 0.0, 1.0));
    }
    Summarize(measurement);
    return measurement;
}

double MeanOf(const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return 0;
    double sum = 0;
    for (const unsigned char byte : bytes) sum += byte;
    return sum / static_cast<double>(bytes.size());
}

}  // namespace

std::uint64_t MeasurementGenerator::Fingerprint(const std::string& name, const std::string& data) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    auto add = [&hash](unsigned char byte) { hash = (hash ^ byte) * 0x100000001B3ull; };
    for (const char c : name) add(static_cast<unsigned char>(c));
    add(0);
    for (const char c : data) add(static_cast<unsigned char>(c));
    return hash;
}

OstrilanMeasurementsFull MeasurementGenerator::Sample(const std::string& name, const std::string& data,
                                                      int sampleIndex) const {
    const std::uint64_t fingerprint = Fingerprint(name, data);
    const Curve curve(fingerprint);
    OstrilanMeasurementsFull record;
    for (const int angle : MeasuringAngles)
        record.measurementsByAngle[static_cast<SpectrumAngle>(angle)] =
            SampleAt(fingerprint, curve, angle, sampleIndex);
    AddImages(fingerprint, sampleIndex, record);
    return record;
}

OstrilanMeasurementsFull MeasurementGenerator::Mean(const std::string& name, const std::string& data,
                                                    int samples) const {
    const std::uint64_t fingerprint = Fingerprint(name, data);
    const Curve curve(fingerprint);
    OstrilanMeasurementsFull record;
    for (const int angle : MeasuringAngles) {
        double sums[SpectrumLength] = {};
        for (int sample = 0; sample < samples; ++sample) {
            const OstrilanMeasurements one = SampleAt(fingerprint, curve, angle, sample);
            for (std::size_t i = 0; i < SpectrumLength; ++i) sums[i] += one.spectrum[i];
        }
        OstrilanMeasurements mean{};
        mean.integer64 = static_cast<std::int64_t>(fingerprint);
        mean.integer32 = samples;
        for (std::size_t i = 0; i < SpectrumLength; ++i) mean.spectrum[i] = static_cast<float>(sums[i] / samples);
        Summarize(mean);
        record.measurementsByAngle[static_cast<SpectrumAngle>(angle)] = mean;
    }
    AddImages(fingerprint, -1, record);
    return record;
}

// bytes1 is an 8-bit grey image of the surface: a brightness falling off
// across the field, as the angle's reflectance, with sparkling points;
// bytes2 is the map of those points (255 where one is). The info holds
// width, height, angle, exposure time in ms, the mean of bytes1, the share
// of sparkling points and the sample index (-1 for the mean).
void MeasurementGenerator::AddImages(std::uint64_t fingerprint, int imageIndex,
                                     OstrilanMeasurementsFull& record) const {
    if (size_.width == 0 || size_.height == 0) return;
    const std::size_t pixels = static_cast<std::size_t>(size_.width) * size_.height;
    for (const auto& [angle, measurement] : record.measurementsByAngle) {
        OstrilanImage image;
        image.bytes1.resize(pixels);
        image.bytes2.assign(pixels, 0);
        std::uint64_t state = Mix(
            fingerprint ^ Mix(static_cast<std::uint64_t>(angle) * 977 + static_cast<std::uint64_t>(imageIndex + 2)));
        const double level = 255.0 * measurement.value1;
        std::size_t sparkles = 0;
        for (std::size_t y = 0; y < size_.height; ++y) {
            for (std::size_t x = 0; x < size_.width; ++x) {
                state = Mix(state);
                const std::size_t at = y * size_.width + x;
                if ((state & 0x3F) == 0) {  // about one pixel in 64
                    image.bytes1[at] = 255;
                    image.bytes2[at] = 255;
                    ++sparkles;
                    continue;
                }
                const double falloff = 1.1 - 0.2 * static_cast<double>(x) / size_.width;
                const double grain = static_cast<double>((state >> 8) & 0x0F) - 7.5;
                image.bytes1[at] = static_cast<unsigned char>(std::clamp(level * falloff + grain, 0.0, 254.0));
            }
        }
        image.info.value1 = size_.width;
        image.info.value2 = size_.height;
        image.info.value3 = static_cast<int>(angle);
        image.info.value4 = 4.0 + 0.2 * static_cast<int>(angle);
        image.info.value5 = MeanOf(image.bytes1);
        image.info.value6 = static_cast<double>(sparkles) / static_cast<double>(pixels);
        image.info.value7 = imageIndex;
        record.imagesByAngle.emplace(angle, std::move(image));
    }
}

}  // namespace DriverSimulation
