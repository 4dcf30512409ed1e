// The records that the driver service's answers carry: the job list entries
// and the per-angle measurement results. The library carries their values
// without interpreting them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// The angle a measurement or image belongs to; its values are the service's and travel as ints.
enum SpectrumAngle : int {};

/// One entry of the job list.
struct JobAdvancedInfo {
    std::string name;
    unsigned int unsignedValue = 0;
    int signedValue = 0;
    bool flag = false;
};

/// The numeric measurement of one angle.
struct OstrilanMeasurements {
    std::int64_t integer64;
    int integer32;
    float spectrum[31];
    float value1;
    float value2;
    float value3;
};

/// The values that close an image.
struct ImageInfo {
    double value1;
    double value2;
    double value3;
    double value4;
    double value5;
    double value6;
    double value7;
};

/// The image of one angle: two byte blocks and their closing values.
struct OstrilanImage {
    std::vector<unsigned char> bytes1;
    std::vector<unsigned char> bytes2;
    ImageInfo info{};
};

/// A full measurement result: numeric measurements and images, each keyed by angle.
struct OstrilanMeasurementsFull {
    std::map<SpectrumAngle, OstrilanMeasurements> measurementsByAngle;
    std::map<SpectrumAngle, OstrilanImage> imagesByAngle;
};
