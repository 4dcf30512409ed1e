// The settings a job's data may carry for the simulated instrument:
// whitespace- or ';'-separated tokens, of which "delay-ms=N", "samples=N" and
// "fault=REQUEST:MODE" are read; every other token is free text that only
// colours the curve.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Faults.h"

namespace DriverSimulation {

/// The longest measurement a job may ask for, and the most samples.
constexpr std::uint32_t MaxMeasureDelayMs = 600000;
constexpr int MaxSamples = 100;

struct JobSettings {
    std::uint32_t measureDelayMs = 0;  ///< how long one DoJob of the job lasts
    int samples = 3;                   ///< samples taken by one DoJob
    std::vector<FaultRule> faults;     ///< faults in the answers to the requests naming the job
};

/// Reads the settings of `data` over `defaults` into `settings`. False, with
/// `settings` untouched, when a setting's value is not a number in its range
/// (delay-ms 0..600000, samples 1..100), or a fault= is malformed or names
/// a request that names no job.
bool ParseJobSettings(const std::string& data, const JobSettings& defaults, JobSettings& settings);

}  // namespace DriverSimulation
