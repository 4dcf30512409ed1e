// Typed transfers of the records, in both directions as the buffer's mode
// decides. Include this before transferring any container of records, so
// that the container templates of ByteBuffer find these overloads.
#pragma once

#include <cstddef>

#include <OstrilanDriverAPI/Records.h>

#include "ByteBuffer/ByteBuffer.h"

/// An angle, as an int.
ByteBuffer& operator&(ByteBuffer& buffer, SpectrumAngle& angle);
/// name, unsignedValue, signedValue, flag. Inline: a job list is a long run of them.
inline ByteBuffer& operator&(ByteBuffer& buffer, JobAdvancedInfo& job) {
    // clang-format off
    buffer & job.name;
    // clang-format on
    return buffer.Fixed(job.unsignedValue, job.signedValue, job.flag);
}
/// integer64, integer32, the 31 spectrum values from index 0, value1 to value3.
ByteBuffer& operator&(ByteBuffer& buffer, OstrilanMeasurements& measurements);
/// value1 to value7.
ByteBuffer& operator&(ByteBuffer& buffer, ImageInfo& info);
/// bytes1, bytes2, info.
ByteBuffer& operator&(ByteBuffer& buffer, OstrilanImage& image);
/// measurementsByAngle, then imagesByAngle.
ByteBuffer& operator&(ByteBuffer& buffer, OstrilanMeasurementsFull& measurements);

template <>
struct MinimumEncodedSize<SpectrumAngle> {
    static constexpr std::size_t value = 4;
};
template <>
struct MinimumEncodedSize<JobAdvancedInfo> {
    static constexpr std::size_t value = 4 + 4 + 4 + 1;  // empty name
};
template <>
struct MinimumEncodedSize<OstrilanMeasurements> {
    static constexpr std::size_t value = 8 + 4 + 31 * 4 + 3 * 4;
};
template <>
struct MinimumEncodedSize<ImageInfo> {
    static constexpr std::size_t value = 7 * 8;
};
template <>
struct MinimumEncodedSize<OstrilanImage> {
    static constexpr std::size_t value = 4 + 4 + MinimumEncodedSize<ImageInfo>::value;  // empty byte blocks
};
template <>
struct MinimumEncodedSize<OstrilanMeasurementsFull> {
    static constexpr std::size_t value = 4 + 4;  // two empty maps
};
