// A whole session of the ostrilan client against the simulated service, with
// every frame recorded on the way: the service runs in this process on a
// port the system picks, and a relay listening on 127.0.0.1:8889 (where the
// client looks for the service) hands each frame on between the two.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SessionRecording {

/// One frame as it crossed the relay, header included.
struct Frame {
    bool toService = true;
    std::vector<std::uint8_t> bytes;
};

/// Runs `command` (a shell command line that starts the client) and returns
/// the frames of its link in the order the relay received them, with the
/// command's exit status. Needs port 8889 free; throws std::runtime_error
/// when it is not or the service cannot listen.
std::vector<Frame> Record(const std::string& command, int& exitStatus);

}  // namespace SessionRecording
