/*
 * Builds the measurement and text answers in memory from Network::Allocate and frees them again. A
 * measurement answer is one allocation holding a header and two arrays, plus a separate record
 * that owns the image bytes the second array points to. Making it adds a hold on the owner's
 * store; freeing it passes the byte blocks to that store and then drops the hold.
 */
#include "ClientDriverAPI/CAnswers.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "ClientDriverAPI/AnswerStorage.h"
#include "Hooks/Memory.h"

namespace {

// What ostrilan_measurements points into: the view comes first, so that the
// caller's pointer is the block's own; the arrays of the view follow the
// block in the same allocation, and the record keeps the image bytes.
struct MeasurementsBlock {
    ostrilan_measurements view;
    OstrilanMeasurementsFull* record;
    // Where the record's byte blocks go when the caller frees the answer; null: they are freed.
    ClientDriverAPI::AnswerStorage* owner;
};
static_assert(std::is_standard_layout_v<MeasurementsBlock>, "the view must share the block's address");

// Rounds up to the strictest fundamental alignment, so that what follows starts aligned. With an
// alignment of 16, 40 gives 55 / 16 = 3, hence 48, while 48 stays 48.
constexpr std::size_t RoundUp(std::size_t size) {
    constexpr std::size_t alignment = alignof(std::max_align_t);
    return (size + alignment - 1) / alignment * alignment;
}

}  // namespace

namespace ClientDriverAPI {

ostrilan_measurements* MakeMeasurements(OstrilanMeasurementsFull& measurements, AnswerStorage* owner) {
    const std::size_t head = RoundUp(sizeof(MeasurementsBlock));
    const std::size_t numeric = RoundUp(measurements.measurementsByAngle.size() * sizeof(ostrilan_measurement));
    // Not rounded, as nothing follows the images.
    const std::size_t images = measurements.imagesByAngle.size() * sizeof(ostrilan_image);
    auto* memory = static_cast<unsigned char*>(Network::Allocate(head + numeric + images));
    if (memory == nullptr) return nullptr;
    // The record is moved only once the block's memory is there, so a failure above leaves the
    // caller's measurements whole. Nothing after this step allocates.
    OstrilanMeasurementsFull* record = Network::New<OstrilanMeasurementsFull>(std::move(measurements));
    if (record == nullptr) {
        Network::Release(memory);
        return nullptr;
    }
    auto* block = ::new (memory) MeasurementsBlock{};
    block->record = record;
    block->owner = owner;
    // Paired with the LetGo in ostrilan_measurements_free; it keeps the store alive even if the
    // driver goes first.
    if (owner != nullptr) owner->Hold();

    // Maps iterate in ascending key order: the arrays are in ascending angle.
    auto* measurement = reinterpret_cast<ostrilan_measurement*>(memory + head);
    block->view.measurement_count = record->measurementsByAngle.size();
    block->view.measurements = record->measurementsByAngle.empty() ? nullptr : measurement;
    for (const auto& [angle, values] : record->measurementsByAngle) {
        ostrilan_measurement* out = ::new (measurement++) ostrilan_measurement{};
        out->angle = static_cast<std::int32_t>(angle);
        out->integer64 = values.integer64;
        out->integer32 = values.integer32;
        std::memcpy(out->spectrum, values.spectrum, sizeof out->spectrum);
        out->value1 = values.value1;
        out->value2 = values.value2;
        out->value3 = values.value3;
    }

    auto* image = reinterpret_cast<ostrilan_image*>(memory + head + numeric);
    block->view.image_count = record->imagesByAngle.size();
    block->view.images = record->imagesByAngle.empty() ? nullptr : image;
    for (const auto& [angle, values] : record->imagesByAngle) {
        ostrilan_image* out = ::new (image++) ostrilan_image{};
        out->angle = static_cast<std::int32_t>(angle);
        // Points into the record's own vector, so the record must stay unchanged until the answer
        // is freed.
        out->bytes1 = values.bytes1.empty() ? nullptr : values.bytes1.data();
        out->bytes1_size = values.bytes1.size();
        out->bytes2 = values.bytes2.empty() ? nullptr : values.bytes2.data();
        out->bytes2_size = values.bytes2.size();
        const ImageInfo& info = values.info;
        const double closing[7] = {info.value1, info.value2, info.value3, info.value4,
                                   info.value5, info.value6, info.value7};
        // The size comes from the target, so `info` may not be larger than the seven doubles of
        // `closing`.
        std::memcpy(out->info, closing, sizeof out->info);
    }
    return &block->view;
}

char* MakeText(const std::string& text) {
    // One byte more for the NUL: a text of 3 bytes takes 4, an empty one takes 1. A NUL inside the
    // text is copied too, so only the string's size tells its full length.
    auto* copy = static_cast<char*>(Network::Allocate(text.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

}  // namespace ClientDriverAPI

extern "C" {

void ostrilan_measurements_free(ostrilan_measurements* measurements) {
    if (measurements == nullptr) return;
    auto* block = reinterpret_cast<MeasurementsBlock*>(measurements);
    if (block->owner != nullptr) {
        // The driver's next answer is received into these blocks.
        block->owner->KeepBlocks(*block->record);
        // Comes after KeepBlocks, since this may be the last hold and destroy the store.
        block->owner->LetGo();
    }
    // The record goes before the block, which holds the only pointer to it.
    Network::Delete(block->record);
    Network::Release(block);
}

void ostrilan_string_free(char* text) { Network::Release(text); }

}  // extern "C"
