/// @file
/// The records that the driver service's answers carry and
/// OstrilanRemoteDriver hands to the application: the job list entries
/// (GetJobs) and the per-angle measurement results (GetMeasure, GetSample).
/// The library carries their values without interpreting them: what a number
/// means, and its unit, is the service's and the application's.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// The angle a measurement or image belongs to; its values are the service's and travel as ints.
enum SpectrumAngle : int {};

/// One entry of the job list.
struct JobAdvancedInfo {
    std::string name;                ///< The job's name, as its bytes were sent with AddJob2.
    unsigned int unsignedValue = 0;  ///< The service's unsigned value (the simulated service: the parameter).
    int signedValue = 0;             ///< The service's signed value of the job.
    bool flag = false;               ///< The service's flag of the job (the simulated service: it holds results).
};

/// The numeric measurement of one angle.
struct OstrilanMeasurements {
    std::int64_t integer64;  ///< The service's 64-bit value of the measurement.
    int integer32;           ///< The service's 32-bit value of the measurement.
    float spectrum[31];      ///< The 31 spectral values, in the order the service sends them (index 0 first).
    float value1;            ///< The first of three separate values after the spectrum.
    float value2;            ///< The second of them.
    float value3;            ///< The third of them.
};

/// The values that close an image.
struct ImageInfo {
    double value1;  ///< The first closing value (the simulated service: the image's width in pixels).
    double value2;  ///< The second (the simulated service: the height in pixels).
    double value3;  ///< The third (the simulated service: the angle).
    double value4;  ///< The fourth closing value.
    double value5;  ///< The fifth closing value.
    double value6;  ///< The sixth closing value.
    double value7;  ///< The seventh closing value.
};

/// The image of one angle: two byte blocks and their closing values.
struct OstrilanImage {
    std::vector<unsigned char> bytes1;  ///< The first byte block, as the service sent it.
    std::vector<unsigned char> bytes2;  ///< The second byte block, as the service sent it.
    ImageInfo info{};                   ///< The seven values that close the image.
};

/// A full measurement result: numeric measurements and images, each keyed by angle.
/// An angle may have an entry in one map, in both or in neither.
struct OstrilanMeasurementsFull {
    std::map<SpectrumAngle, OstrilanMeasurements> measurementsByAngle;  ///< Numeric measurements, ascending angle.
    std::map<SpectrumAngle, OstrilanImage> imagesByAngle;               ///< Images, ascending angle.
};
