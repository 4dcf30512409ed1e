/*
 * Each record has one chain of fields that both writes and reads it, so the order of a chain is
 * the wire layout; the larger records are built from the operators of the smaller ones.
 */
#include "Messages/RecordSerialization.h"

// clang-format reads a statement such as `buffer & field;` as a declaration and would print `buffer& field;`.
// clang-format off

ByteBuffer& operator&(ByteBuffer& buffer, SpectrumAngle& angle) {
    // The int carries the value both ways: writing assigns it back unchanged, reading replaces it.
    int value = angle;
    buffer & value;
    angle = static_cast<SpectrumAngle>(value);
    return buffer;
}

ByteBuffer& operator&(ByteBuffer& buffer, OstrilanMeasurements& measurements) {
    buffer & measurements.integer64 & measurements.integer32;
    // No count goes in front: 31 floats of 4 bytes take 124.
    for (float& value : measurements.spectrum) {
        buffer & value;
    }
    return buffer & measurements.value1 & measurements.value2 & measurements.value3;
}

ByteBuffer& operator&(ByteBuffer& buffer, ImageInfo& info) {
    return buffer & info.value1 & info.value2 & info.value3 & info.value4 & info.value5 & info.value6 & info.value7;
}

ByteBuffer& operator&(ByteBuffer& buffer, OstrilanImage& image) {
    return buffer & image.bytes1 & image.bytes2 & image.info;
}

ByteBuffer& operator&(ByteBuffer& buffer, OstrilanMeasurementsFull& measurements) {
    return buffer & measurements.measurementsByAngle & measurements.imagesByAngle;
}
// clang-format on
