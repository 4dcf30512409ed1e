// A fresh directory that the test makes current for its lifetime, optionally
// holding a copy of the simulated service's program.
#pragma once

#include <filesystem>

namespace TestSupport {

class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    /// Copies the built "OstrilanDriver.exe" into the directory.
    void AddDriverService();
    /// Copies `program` into the directory as "OstrilanDriver.exe", the program that Connect starts.
    void AddDriverService(const std::filesystem::path& program);
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace TestSupport
