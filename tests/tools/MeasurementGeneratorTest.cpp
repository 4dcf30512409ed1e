// The simulated measurement records: deterministic per job, shaped like
// reflectance curves, samples that average to the result, plausible images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "MeasurementGenerator.h"

namespace {

using namespace DriverSimulation;

// Checks the generated records by recomputing their summary values from the raw spectra and
// images. A generator is built with an image size and asked for a job's Mean or for a single
// Sample; both give a record with one spectrum and, unless the size is zero, one image per
// measuring angle. This helper reduces either map to its angles, in the map's own order, for
// comparison with the expected list. The tests rely on the generator being a pure function of its
// arguments.
std::vector<int> Keys(const OstrilanMeasurementsFull& record, bool images) {
    std::vector<int> keys;
    if (images) {
        for (const auto& entry : record.imagesByAngle) keys.push_back(static_cast<int>(entry.first));
    } else {
        for (const auto& entry : record.measurementsByAngle) keys.push_back(static_cast<int>(entry.first));
    }
    return keys;
}

// A vector, so that it compares directly with what Keys returns; the comparison covers the order
// of the angles as well as their values.
const std::vector<int> Angles(MeasuringAngles.begin(), MeasuringAngles.end());

TEST(MeasurementGeneratorTest, EveryAngleHoldsAReflectanceCurveAndItsSummary) {
    const MeasurementGenerator generator(ImageSize{8, 4});
    // The last name is a single character of three UTF-8 bytes, so names beyond ASCII are covered.
    for (const char* name : {"a", "blue", "a rather long job name", "\xE2\x9C\x93"}) {
        const OstrilanMeasurementsFull record = generator.Mean(name, "data", 3);
        ASSERT_EQ(Keys(record, false), Angles) << name;
        for (const auto& [angle, m] : record.measurementsByAngle) {
            const float* begin = std::begin(m.spectrum);
            const float* end = std::end(m.spectrum);
            const auto peak = std::max_element(begin, end);
            EXPECT_GT(*std::min_element(begin, end), 0.0f) << name;
            EXPECT_LT(*peak, 1.0f) << name;
            for (std::size_t i = 1; i < 31; ++i)  // a curve, not noise
                EXPECT_LT(std::fabs(m.spectrum[i] - m.spectrum[i - 1]), 0.1f) << name << " at " << i;
            double sum = 0;
            for (const float value : m.spectrum) sum += value;
            // value1 is a float, while the sum here is taken in double, hence the tolerance
            // instead of equality.
            EXPECT_NEAR(m.value1, sum / 31, 1e-6) << name;
            // value2 is the wavelength of the peak: index 0 stands for 400 and each step adds 10,
            // so a peak at index 5 gives 450 and one at index 30 gives 700. max_element returns
            // the first of equal peaks, and the generator has to settle ties the same way.
            EXPECT_EQ(m.value2, static_cast<float>(400 + 10 * (peak - begin))) << name;
            EXPECT_EQ(m.value3, *peak) << name;
            EXPECT_EQ(m.integer32, 3);
            // The fingerprint goes through a cast to the signed 64-bit field, so the comparison
            // needs the same cast.
            EXPECT_EQ(m.integer64, static_cast<std::int64_t>(MeasurementGenerator::Fingerprint(name, "data")));
        }
        // The colour fades as the angle opens, as a metallic finish does.
        EXPECT_GT(record.measurementsByAngle.begin()->second.value1, record.measurementsByAngle.rbegin()->second.value1)
            << name;
    }
}

TEST(MeasurementGeneratorTest, TheJobDecidesTheRecordAndNothingElse) {
    const MeasurementGenerator generator(ImageSize{16, 16});
    const auto first = generator.Mean("job", "red", 3);
    // A second generator is built, so state left in the first by an earlier call cannot be what
    // makes the records equal.
    const auto again = MeasurementGenerator(ImageSize{16, 16}).Mean("job", "red", 3);
    const auto otherData = generator.Mean("job", "green", 3);
    const auto otherName = generator.Mean("job2", "red", 3);
    const auto angle = static_cast<SpectrumAngle>(45);
    const auto& spectrum = first.measurementsByAngle.at(angle).spectrum;
    EXPECT_TRUE(
        std::equal(std::begin(spectrum), std::end(spectrum), std::begin(again.measurementsByAngle.at(angle).spectrum)));
    EXPECT_EQ(first.imagesByAngle.at(angle).bytes1, again.imagesByAngle.at(angle).bytes1);
    EXPECT_FALSE(std::equal(std::begin(spectrum), std::end(spectrum),
                            std::begin(otherData.measurementsByAngle.at(angle).spectrum)));
    EXPECT_FALSE(std::equal(std::begin(spectrum), std::end(spectrum),
                            std::begin(otherName.measurementsByAngle.at(angle).spectrum)));
    // Both pairs join to "abc"; the border between name and data has to enter the fingerprint, or
    // different jobs would share a record.
    EXPECT_NE(MeasurementGenerator::Fingerprint("ab", "c"), MeasurementGenerator::Fingerprint("a", "bc"));
}

TEST(MeasurementGeneratorTest, TheResultIsTheMeanOfItsSamples) {
    // Only spectra are compared here, so no images are made.
    const MeasurementGenerator generator(ImageSize{0, 0});
    for (const int samples : {1, 2, 5}) {
        const auto mean = generator.Mean("job", "data", samples);
        std::vector<OstrilanMeasurementsFull> each;
        // Sample is not told how many samples the job has. Sample 0 is thus the same for 1, 2 and
        // 5, and Mean has to average exactly the indices 0 to samples - 1.
        for (int i = 0; i < samples; ++i) each.push_back(generator.Sample("job", "data", i));
        for (const int angle : MeasuringAngles) {
            const auto key = static_cast<SpectrumAngle>(angle);
            EXPECT_EQ(mean.measurementsByAngle.at(key).integer32, samples);
            for (std::size_t w = 0; w < 31; ++w) {
                double sum = 0;
                for (const auto& sample : each) sum += sample.measurementsByAngle.at(key).spectrum[w];
                EXPECT_NEAR(mean.measurementsByAngle.at(key).spectrum[w], sum / samples, 1e-6);
            }
            // integer32 is the number of samples behind a spectrum: 1 for a single sample, the
            // full count for the mean.
            for (const auto& sample : each) EXPECT_EQ(sample.measurementsByAngle.at(key).integer32, 1);
        }
    }
    // Samples scatter around the result: no two alike.
    const auto s0 = generator.Sample("job", "data", 0).measurementsByAngle.at(static_cast<SpectrumAngle>(15));
    const auto s1 = generator.Sample("job", "data", 1).measurementsByAngle.at(static_cast<SpectrumAngle>(15));
    EXPECT_FALSE(std::equal(std::begin(s0.spectrum), std::end(s0.spectrum), std::begin(s1.spectrum)));
}

TEST(MeasurementGeneratorTest, ImagesHaveTheSetSizeAndDescribeThemselves) {
    const struct {
        ImageSize size;
        int sampleIndex;  // -1: the mean
    } cases[] = {{{64, 48}, -1}, {{1, 1}, 0}, {{300, 7}, 2}};
    for (const auto& c : cases) {
        const MeasurementGenerator generator(c.size);
        const auto record =
            c.sampleIndex < 0 ? generator.Mean("job", "", 3) : generator.Sample("job", "", c.sampleIndex);
        ASSERT_EQ(Keys(record, true), Angles);
        for (const auto& [angle, image] : record.imagesByAngle) {
            // Widened before the multiplication, so the product is computed as size_t. The three
            // cases give 3072, 1 and 2100 pixels.
            const std::size_t pixels = std::size_t{c.size.width} * c.size.height;
            ASSERT_EQ(image.bytes1.size(), pixels);
            ASSERT_EQ(image.bytes2.size(), pixels);
            double sum = 0;
            std::size_t marked = 0;
            for (std::size_t i = 0; i < pixels; ++i) {
                sum += image.bytes1[i];
                // The rule runs one way: a marked point must be at full brightness, but a pixel of
                // 255 without a mark is accepted.
                if (image.bytes2[i] != 0) {
                    ++marked;
                    EXPECT_EQ(image.bytes1[i], 255);  // the map marks the sparkling points
                }
            }
            EXPECT_EQ(image.info.value1, c.size.width);
            EXPECT_EQ(image.info.value2, c.size.height);
            EXPECT_EQ(image.info.value3, static_cast<int>(angle));
            EXPECT_GT(image.info.value4, 0);
            EXPECT_NEAR(image.info.value5, sum / static_cast<double>(pixels), 1e-9);
            // value6 is the marked share of the image: 3 marked points among 3072 pixels would
            // give about 0.00098.
            EXPECT_NEAR(image.info.value6, static_cast<double>(marked) / static_cast<double>(pixels), 1e-12);
            // The mean carries -1 here, so it cannot be mistaken for sample 0.
            EXPECT_EQ(image.info.value7, c.sampleIndex);
        }
    }
}

TEST(MeasurementGeneratorTest, AZeroImageSizeMakesNoImages) {
    // The spectra must not depend on the images: all angles are still measured when the image map
    // is empty.
    const auto record = MeasurementGenerator(ImageSize{0, 0}).Sample("job", "", 0);
    EXPECT_TRUE(record.imagesByAngle.empty());
    EXPECT_EQ(record.measurementsByAngle.size(), MeasuringAngles.size());
}

}  // namespace
