/*
 * Wraps the C library's driver handle and turns its answer structures into C++ records. JobsOf and
 * RecordOf copy texts, spectra and image bytes, so the records stay valid after the library's
 * answer is gone.
 */
#include "Driver.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace OstrilanCli {

Driver::Driver() : driver_(ostrilan_driver_new()) {
    // Turns the library's null into an exception, so a constructed Driver always starts with a
    // handle.
    if (driver_ == nullptr) throw std::bad_alloc();
}

std::vector<JobAdvancedInfo> JobsOf(const ostrilan_job_list& jobs) {
    std::vector<JobAdvancedInfo> records;
    for (std::size_t i = 0; i < jobs.count; ++i) {
        const ostrilan_job& job = jobs.jobs[i];
        // The name is taken by its size, so it may hold zero bytes, and the integer flag becomes a
        // bool.
        records.push_back({std::string(job.name, job.name_size), job.unsigned_value, job.signed_value, job.flag != 0});
    }
    return records;
}

OstrilanMeasurementsFull RecordOf(const ostrilan_measurements& measurements) {
    OstrilanMeasurementsFull record;
    for (std::size_t i = 0; i < measurements.measurement_count; ++i) {
        const ostrilan_measurement& m = measurements.measurements[i];
        OstrilanMeasurements& entry = record.measurementsByAngle[static_cast<SpectrumAngle>(m.angle)];
        entry.integer64 = m.integer64;
        entry.integer32 = m.integer32;
        std::copy(std::begin(m.spectrum), std::end(m.spectrum), std::begin(entry.spectrum));
        entry.value1 = m.value1;
        entry.value2 = m.value2;
        entry.value3 = m.value3;
    }
    for (std::size_t i = 0; i < measurements.image_count; ++i) {
        const ostrilan_image& image = measurements.images[i];
        // Images are keyed apart from measurements, so an angle may have either one without the
        // other.
        OstrilanImage& entry = record.imagesByAngle[static_cast<SpectrumAngle>(image.angle)];
        // A block of size 0 comes as NULL.
        if (image.bytes1_size != 0) entry.bytes1.assign(image.bytes1, image.bytes1 + image.bytes1_size);
        if (image.bytes2_size != 0) entry.bytes2.assign(image.bytes2, image.bytes2 + image.bytes2_size);
        const double* info = image.info;
        entry.info = {info[0], info[1], info[2], info[3], info[4], info[5], info[6]};
    }
    return record;
}

}  // namespace OstrilanCli
