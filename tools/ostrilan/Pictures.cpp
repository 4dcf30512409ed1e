/*
 * Builds the spectra chart as one SVG string and writes the files of the image blocks. SpectraSvg
 * first finds the lowest and highest finite value over the curves, lets AxisRange widen them to
 * whole ticks, and then places grid, labels and curves through Scale with the same two ranges, so
 * that they agree. Later elements cover earlier ones, which fixes the order: background, grid,
 * frame, curves. SaveImages sends its files through WriteFile and stops at the first failure, with
 * the paths already written left in the caller's list.
 */
#include "Pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace OstrilanCli {
namespace {

// The chart's frame, in SVG user units: the plot area and room for the axes'
// labels on the left and below, the legend on the right.
constexpr double Width = 820, Height = 480;
// These are edges, not sizes: the plot area is 600 wide and 370 high.
constexpr double Left = 80, Right = 680, Top = 40, Bottom = 410;

// Colours that stay apart for the few angles a record holds; a sixth angle
// and later ones reuse them.
const char* const Colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd"};

// Six significant digits at most: 317.5 stays 317.5, 1234567 becomes 1.23457e+06. Coordinates and
// tick labels both come through here.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Works on the input one character at a time, so the ampersands it adds are not escaped again.
std::string Escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about five.
double TickStep(double range) {
    // A range of 37 gives rough 7.4 and power 1; the factors 1, 2 and 5 fall short, so the step is
    // 10. The logarithm needs a range above zero, which AxisRange sees to.
    const double rough = range / 5;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough) return factor * power;
    }
    return 10 * power;
}

// Lowest and highest value shown on an axis: the data's, widened to whole
// ticks; a flat line gets a unit of room around it.
struct Range {
    double low, high, step;
};

Range AxisRange(double low, double high) {
    // Equal ends would make Scale divide by zero. Values that are all 0 are shown from -0.6 to
    // 0.6: the range of 1 gives a step of 0.2, and -0.5 and 0.5 move outwards to whole steps.
    if (!(high > low)) {
        low -= 0.5;
        high += 0.5;
    }
    const double step = TickStep(high - low);
    return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

// The target may run backwards: the y axis passes Bottom before Top because SVG counts downwards,
// so 10 on an axis from 0 to 40 lands at 317.5.
double Scale(double value, const Range& range, double from, double to) {
    return from + (value - range.low) / (range.high - range.low) * (to - from);
}

// Only `text` is escaped; `anchor` and `extra` go into the tag as they are, so they must already
// be valid markup, and `extra` must begin with a space.
std::string Text(double x, double y, const std::string& anchor, const std::string& text,
                 const std::string& extra = "") {
    return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" +
           Escaped(text) + "</text>\n";
}

std::string Line(double x1, double y1, double x2, double y2, const std::string& stroke, int width = 1) {
    return "<line x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) + "\" x2=\"" + Number(x2) + "\" y2=\"" + Number(y2) +
           "\" stroke=\"" + stroke + "\" stroke-width=\"" + std::to_string(width) + "\"/>\n";
}

}  // namespace

std::string SpectraSvg(const OstrilanMeasurementsFull& record, const SpectrumAxis& axis, const std::string& title) {
    const auto& measurements = record.measurementsByAngle;
    double low = 0, high = 0;
    // With this flag the first finite value replaces the zero starts: for -5 and -2, high becomes
    // -2 rather than 0. With no finite value both stay 0 and AxisRange makes room around them.
    bool first = true;
    for (const auto& entry : measurements) {
        for (const float value : entry.second.spectrum) {
            if (!std::isfinite(value)) continue;  // a value that cannot be drawn is left out of its curve
            low = first ? value : std::min(low, static_cast<double>(value));
            high = first ? value : std::max(high, static_cast<double>(value));
            first = false;
        }
    }
    // Positive values are thus drawn over a base of 0 instead of their own minimum.
    const Range y = AxisRange(std::min(low, 0.0), high);
    // The x axis is not widened: its first and last values lie on the frame's sides. The step of 0
    // is not used, as the ticks go by index.
    const Range x{axis.At(0), axis.At(30), 0};

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(Width) + "\" height=\"" + Number(Height) +
           "\" viewBox=\"0 0 " + Number(Width) + " " + Number(Height) +
           "\" font-family=\"sans-serif\" font-size=\"13\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += Text((Left + Right) / 2, 24, "middle", title, " font-size=\"15\"");
    // The grid and the ticks' labels, then the frame over them.
    for (double value = y.low; value <= y.high + y.step / 2; value += y.step) {
        // The half step of slack in the loop's end keeps the top tick when repeated adding has
        // carried the value slightly above high.
        const double at = Scale(value, y, Bottom, Top);
        svg += Line(Left, at, Right, at, "#e0e0e0");
        // Repeated adding can also leave a tiny remainder where 0 belongs; it is labelled 0 and
        // not something like 5.55112e-17.
        svg += Text(Left - 8, at + 4, "end", Number(std::fabs(value) < y.step / 1e6 ? 0 : value));
    }
    for (std::size_t index = 0; index <= 30; index += 5) {  // a tick at every fifth value
        const double at = Scale(axis.At(index), x, Left, Right);
        svg += Line(at, Bottom, at, Bottom + 6, "black");
        svg += Text(at, Bottom + 22, "middle", Number(axis.At(index)));
    }
    svg += "<rect x=\"" + Number(Left) + "\" y=\"" + Number(Top) + "\" width=\"" + Number(Right - Left) +
           "\" height=\"" + Number(Bottom - Top) + "\" fill=\"none\" stroke=\"black\"/>\n";
    svg += Text((Left + Right) / 2, Bottom + 50, "middle", axis.Title());
    // The turn is about the label's own point (22, 225), so the text stays centred beside the plot
    // while it reads upwards.
    svg += Text(22, (Top + Bottom) / 2, "middle", "value",
                " transform=\"rotate(-90 22 " + Number((Top + Bottom) / 2) + ")\"");

    std::size_t curve = 0;
    for (const auto& [angle, m] : measurements) {
        const std::string colour = Colours[curve % (sizeof Colours / sizeof Colours[0])];
        std::string data;
        bool pen = false;  // after a value left out, the curve starts again
        for (std::size_t i = 0; i < 31; ++i) {
            if (!std::isfinite(m.spectrum[i])) {
                pen = false;
                continue;
            }
            // M moves to a point without drawing, L draws a line to it. Values 1, NaN, 2, 3 give
            // M, M, L, so the gap is not bridged.
            data += (pen ? " L" : (data.empty() ? "M" : " M")) + Number(Scale(axis.At(i), x, Left, Right)) + " " +
                    Number(Scale(m.spectrum[i], y, Bottom, Top));
            pen = true;
        }
        const std::string label = "angle " + std::to_string(static_cast<int>(angle));
        svg += "<path data-angle=\"" + std::to_string(static_cast<int>(angle)) + "\" d=\"" + data +
               "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"><title>" + label + "</title></path>\n";
        // Entries are 22 units apart from 50 downwards: the third stands at 94.
        const double legendY = Top + 10 + 22 * static_cast<double>(curve);
        svg += Line(Right + 20, legendY, Right + 50, legendY, colour, 2);  // as wide as the curve
        svg += Text(Right + 58, legendY + 4, "start", label);
        ++curve;
    }
    svg += "</svg>\n";
    return svg;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(std::filesystem::u8path(path), std::ios::binary);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing writes out what is still buffered, so the state is tested only afterwards. A failed
    // open has set the same state and made the write do nothing.
    file.close();
    return !file.fail();
}

bool SaveImages(const OstrilanMeasurementsFull& record, const std::string& directory, std::vector<std::string>& written,
                std::string& error) {
    const std::filesystem::path folder = std::filesystem::u8path(directory);
    std::error_code failure;
    // A directory that already exists is no failure here, and this overload reports errors of the
    // file system through `failure` instead of throwing.
    std::filesystem::create_directories(folder, failure);
    if (failure) {
        error = "cannot make the directory " + directory + ": " + failure.message();
        return false;
    }
    for (const auto& [angle, image] : record.imagesByAngle) {
        const std::string stem = "angle-" + std::to_string(static_cast<int>(angle));
        const ImageInfo& i = image.info;
        const Json info = {{"angle", static_cast<int>(angle)},
                           {"bytes1", stem + "-bytes1.bin"},
                           {"bytes1Size", image.bytes1.size()},
                           {"bytes2", stem + "-bytes2.bin"},
                           {"bytes2Size", image.bytes2.size()},
                           {"info",
                            {{"value1", i.value1},
                             {"value2", i.value2},
                             {"value3", i.value3},
                             {"value4", i.value4},
                             {"value5", i.value5},
                             {"value6", i.value6},
                             {"value7", i.value7}}}};
        // The JSON file comes last, so a block that cannot be written leaves no new description
        // behind. The blocks become strings of their full length, NUL bytes included, to share
        // WriteFile with it.
        const std::pair<std::string, std::string> files[] = {
            {stem + "-bytes1.bin", std::string(image.bytes1.begin(), image.bytes1.end())},
            {stem + "-bytes2.bin", std::string(image.bytes2.begin(), image.bytes2.end())},
            {stem + ".json", info.dump(2) + "\n"},
        };
        for (const auto& [name, content] : files) {
            // u8string returns a std::string only up to C++17; from C++20 on it has a type of its
            // own.
            const std::string path = (folder / name).u8string();
            if (!WriteFile(path, content)) {
                error = "cannot write " + path;
                return false;
            }
            written.push_back(path);
        }
    }
    return true;
}

}  // namespace OstrilanCli
