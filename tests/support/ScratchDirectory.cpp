/*
 * Makes a randomly named directory under the system's temporary one and enters it. The current
 * directory belongs to the whole process, so these objects must be destroyed in reverse order of
 * creation.
 */
#include "ScratchDirectory.h"

#include <chrono>
#include <random>
#include <string>

namespace TestSupport {

ScratchDirectory::ScratchDirectory() : previous_(std::filesystem::current_path()) {
    std::mt19937_64 random(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    path_ = std::filesystem::temp_directory_path() / ("ostrilan-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // Leaves before deleting, since Windows does not remove a process's current directory. The
    // error_code overloads report failures without throwing from the destructor.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::AddDriverService() { AddDriverService(OSTRILAN_DRIVER_SERVICE_PATH); }

void ScratchDirectory::AddDriverService(const std::filesystem::path& program) {
    std::filesystem::copy_file(program, path_ / "OstrilanDriver.exe");
}

}  // namespace TestSupport
