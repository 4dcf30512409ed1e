// What ostrilan writes to files beside its output: a chart of the spectra
// (--plot) and each angle's image blocks (--save-images).
#pragma once

#include <OstrilanDriverAPI/Records.h>

#include <string>
#include <vector>

#include "Rendering.h"

namespace OstrilanCli {

/// An SVG document charting the spectra of `record`: one curve per angle
/// with a legend, the x axis as `axis` says, the values on the y axis.
std::string SpectraSvg(const OstrilanMeasurementsFull& record, const SpectrumAxis& axis, const std::string& title);

/// Writes `text` to `path`; false when it could not be written.
bool WriteFile(const std::string& path, const std::string& text);

/// Writes each angle's image into `directory` (made when missing):
/// angle-A-bytes1.bin and angle-A-bytes2.bin hold the blocks, angle-A.json
/// their sizes and the seven info values. Appends the files' paths to
/// `written`; false, with `error` set, when one could not be written.
bool SaveImages(const OstrilanMeasurementsFull& record, const std::string& directory, std::vector<std::string>& written,
                std::string& error);

}  // namespace OstrilanCli
