/*
 * Turns job lists and measurement records into tables for people and JSON for scripts. The table
 * functions collect their cells as strings in a Table, which can size its columns only when the
 * rows are all in; the spectra get four decimals there and go through ShortestDouble in JSON. A
 * SpectrumAxis, filled by ParseSpectrumAxis, decides whether the 31 spectral values are labelled
 * by index or by wavelength, and whether the JSON lists the wavelengths. No state is kept between
 * calls.
 */
#include "Rendering.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace OstrilanCli {
namespace {

// Columns as wide as their widest cell; the first left-aligned, the others
// right-aligned, two spaces apart.
class Table {
public:
    void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

    // Two passes: the first finds each column's width, the second pads to it. Rows may differ in
    // length, since the widths grow to the longest row and a short row simply ends early.
    std::string Text() const {
        std::vector<std::size_t> widths;
        for (const auto& row : rows_) {
            if (widths.size() < row.size()) widths.resize(row.size(), 0);
            for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
        }
        std::ostringstream text;
        for (const auto& row : rows_) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                // Cannot underflow, because the first pass made widths[i] at least as large as
                // this cell.
                const std::string padding(widths[i] - row[i].size(), ' ');
                if (i == 0) {
                    line += row[i] + padding;
                } else {
                    line += "  " + padding + row[i];
                }
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            // Trailing blanks are gone by now; they arise when a row's last cell is its
            // left-aligned first one, or is empty.
            text << line << '\n';
        }
        return text.str();
    }

private:
    std::vector<std::vector<std::string>> rows_;
};

// `format` must hold exactly one conversion for a double. A result longer than 63 characters would
// be cut off, not overflow the buffer.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The columns follow the map's iteration order. The rows below the header must walk the same map,
// or values would land under the wrong angle.
template <class Map>
std::vector<std::string> AngleHeader(const char* title, const Map& map) {
    std::vector<std::string> header{title};
    for (const auto& entry : map) header.push_back(std::to_string(static_cast<int>(entry.first)));
    return header;
}

}  // namespace

std::string SpectrumAxis::Label(std::size_t index) const {
    // With 400:10, index 7 gives 400 + 10 * 7, shown as "470 nm"; %g drops trailing zeros and
    // keeps six significant digits.
    return wavelengths ? Format("%g nm", At(index)) : std::to_string(index);
}

bool ParseSpectrumAxis(const std::string& text, SpectrumAxis& axis) {
    const std::size_t colon = text.find(':');
    // Both sides of the colon must hold something. Without this test ":10" would pass as a start
    // of 0, since strtod leaves an empty string's end pointer on its terminator.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    const std::string startText = text.substr(0, colon), stepText = text.substr(colon + 1);
    char* startEnd = nullptr;
    char* stepEnd = nullptr;
    const double start = std::strtod(startText.c_str(), &startEnd);
    const double step = std::strtod(stepText.c_str(), &stepEnd);
    // Each number must use up its whole text, so "400:10:5" fails at the second colon. strtod also
    // accepts "inf" and "nan" and returns infinity on overflow, which isfinite turns away.
    if (*startEnd != '\0' || *stepEnd != '\0' || !std::isfinite(start) || !std::isfinite(step) || !(step > 0))
        return false;
    // `axis` is written only from here on, so a rejected text leaves it as it was.
    axis.wavelengths = true;
    axis.start = start;
    axis.step = step;
    return true;
}

double ShortestDouble(float value) {
    char text[32];
    // Nine significant digits are enough to bring back any finite float, so the loop always ends
    // with a usable text. 0.1f stops at six digits with "0.1"; 16777216 fails at six (16777200)
    // and seven (16777220) and stops at eight. A NaN equals nothing, runs through all four rounds
    // and is still returned as NaN.
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return std::strtod(text, nullptr);
}

std::string JobsTable(const std::vector<JobAdvancedInfo>& jobs) {
    Table table;
    table.Add({"job", "unsignedValue", "signedValue", "flag"});
    for (const JobAdvancedInfo& job : jobs) {
        table.Add(
            {job.name, std::to_string(job.unsignedValue), std::to_string(job.signedValue), job.flag ? "yes" : "no"});
    }
    // An empty list still gives the header row, followed by "(0 jobs)".
    return table.Text() + "(" + std::to_string(jobs.size()) + (jobs.size() == 1 ? " job)\n" : " jobs)\n");
}

Json JobsJson(const std::vector<JobAdvancedInfo>& jobs) {
    // Made an array explicitly, so that no jobs give [] and not null.
    Json list = Json::array();
    for (const JobAdvancedInfo& job : jobs) {
        // A braced list whose elements are all pairs starting with a string becomes a JSON object,
        // so each push adds one object.
        list.push_back({{"name", job.name},
                        {"unsignedValue", job.unsignedValue},
                        {"signedValue", job.signedValue},
                        {"flag", job.flag}});
    }
    return list;
}

// A section whose map is empty is left out altogether; with both maps empty the text is empty.
std::string MeasurementsTable(const OstrilanMeasurementsFull& record, const SpectrumAxis& axis) {
    std::string text;
    const auto& measurements = record.measurementsByAngle;
    if (!measurements.empty()) {
        Table table;
        table.Add(AngleHeader("angle", measurements));
        // The record is grouped by angle but the table by spectral index, so each row picks value
        // i out of every angle's spectrum.
        for (std::size_t i = 0; i < 31; ++i) {
            std::vector<std::string> row{axis.Label(i)};
            for (const auto& entry : measurements) row.push_back(Format("%.4f", entry.second.spectrum[i]));
            table.Add(std::move(row));
        }
        // Each of these rows starts with its label and gains one cell per angle, which keeps it in
        // step with the header.
        std::vector<std::string> integer64{"integer64"}, integer32{"integer32"};
        std::vector<std::string> value1{"value1"}, value2{"value2"}, value3{"value3"};
        for (const auto& [angle, m] : measurements) {
            integer64.push_back(std::to_string(m.integer64));
            integer32.push_back(std::to_string(m.integer32));
            value1.push_back(Format("%.4f", m.value1));
            value2.push_back(Format("%.4f", m.value2));
            value3.push_back(Format("%.4f", m.value3));
        }
        // The other fields get a table of their own, so that the wide
        // integer64 does not widen the spectrum's columns.
        Table fields;
        fields.Add(AngleHeader("angle", measurements));
        // The list holds pointers because the elements of a braced list are const: rows listed by
        // value would be copied in and could not be moved out.
        for (auto* row : {&integer64, &integer32, &value1, &value2, &value3}) fields.Add(std::move(*row));
        text += "measurements at " + std::to_string(measurements.size()) + " angles\n" + table.Text() + fields.Text();
    }
    const auto& images = record.imagesByAngle;
    if (!images.empty()) {
        Table table;
        table.Add(AngleHeader("angle", images));
        std::vector<std::string> bytes1{"bytes1"}, bytes2{"bytes2"};
        // The number of rows here must match the number of entries in `values` below, which is
        // indexed up to info.size().
        std::vector<std::vector<std::string>> info(7);
        for (std::size_t i = 0; i < info.size(); ++i) info[i].push_back("info.value" + std::to_string(i + 1));
        // Of the two byte blocks only the sizes are shown, as in "1024 B", never the contents.
        for (const auto& [angle, image] : images) {
            bytes1.push_back(std::to_string(image.bytes1.size()) + " B");
            bytes2.push_back(std::to_string(image.bytes2.size()) + " B");
            const double values[] = {image.info.value1, image.info.value2, image.info.value3, image.info.value4,
                                     image.info.value5, image.info.value6, image.info.value7};
            for (std::size_t i = 0; i < info.size(); ++i) info[i].push_back(Format("%g", values[i]));
        }
        table.Add(std::move(bytes1));
        table.Add(std::move(bytes2));
        for (auto& row : info) table.Add(std::move(row));
        text += "images at " + std::to_string(images.size()) + " angles\n" + table.Text();
    }
    return text;
}

Json MeasurementsJson(const OstrilanMeasurementsFull& record, const SpectrumAxis& axis) {
    Json measurements = Json::array();
    for (const auto& [angle, m] : record.measurementsByAngle) {
        Json spectrum = Json::array();
        // Going through ShortestDouble keeps the float's short decimal form; a direct widening to
        // double would print digits the float never had. NaN and infinity come out as null when
        // the JSON is dumped.
        for (const float value : m.spectrum) spectrum.push_back(ShortestDouble(value));
        measurements.push_back({{"angle", static_cast<int>(angle)},
                                {"integer64", m.integer64},
                                {"integer32", m.integer32},
                                {"spectrum", spectrum},
                                {"value1", ShortestDouble(m.value1)},
                                {"value2", ShortestDouble(m.value2)},
                                {"value3", ShortestDouble(m.value3)}});
    }
    Json images = Json::array();
    for (const auto& [angle, image] : record.imagesByAngle) {
        const ImageInfo& i = image.info;
        // The seven info values form a plain JSON array, since they are numbers and not pairs led
        // by a string; a value's place in it is its only name.
        images.push_back({{"angle", static_cast<int>(angle)},
                          {"bytes1Size", image.bytes1.size()},
                          {"bytes2Size", image.bytes2.size()},
                          {"info", {i.value1, i.value2, i.value3, i.value4, i.value5, i.value6, i.value7}}});
    }
    Json document = {{"measurementsByAngle", measurements}, {"imagesByAngle", images}};
    // The key is missing, not empty, when no axis was given, so a reader can tell indexes from
    // wavelengths. 400:10 gives 31 entries from 400 to 700.
    if (axis.wavelengths) {
        Json wavelengths = Json::array();
        for (std::size_t i = 0; i < 31; ++i) wavelengths.push_back(axis.At(i));
        document["wavelengths"] = wavelengths;
    }
    return document;
}

}  // namespace OstrilanCli
