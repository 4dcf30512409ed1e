// The settings a job's data may carry for the simulated instrument:
// whitespace- or ';'-separated tokens, of which "delay-ms=N" and "samples=N"
// are read; every other token is free text that only colours the curve.
#pragma once

#include <cstdint>
#include <string>

namespace DriverSimulation {

/// The longest measurement a job may ask for, and the most samples.
constexpr std::uint32_t MaxMeasureDelayMs = 600000;
constexpr int MaxSamples = 100;

struct JobSettings {
    std::uint32_t measureDelayMs = 0;  ///< how long one DoJob of the job lasts
    int samples = 3;                   ///< samples taken by one DoJob
};

/// Reads the settings of `data` over `defaults` into `settings`. False, with
/// `settings` untouched, when a setting's value is not a number in its range
/// (delay-ms 0..600000, samples 1..100).
bool ParseJobSettings(const std::string& data, const JobSettings& defaults, JobSettings& settings);

}  // namespace DriverSimulation
