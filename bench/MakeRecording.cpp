// Writes large recordings for timing `ostrilan recording show` and `check`
// and `OstrilanDriver.exe --replay` on them (with /usr/bin/time -v); a
// program of its own, outside CTest:
//
//   MakeRecording natural N FILE  N cancel exchanges, request then answer, one frame a packet
//                                 (what the library writes; 1,000,000 make 149 MB)
//   MakeRecording ahead N FILE    N cancel requests, then their N answers, many frames a segment
//                                 (1,000,000 make 37 MB)
//   MakeRecording stray N FILE    N job-list requests, then N cancel answers that none of them
//                                 awaits (80,000 make 3.1 MB)
//
// The frames go through the library's own writer; "many frames a segment"
// hands it a run of whole frames as the payload of the first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FrameBytes.h"
#include "Hooks/Memory.h"
#include "Protocol/MessageIds.h"
#include "Recording/FrameRecorder.h"

namespace {

using TestSupport::Bytes;

void AppendFrame(Bytes& into, std::uint64_t type, std::size_t payloadSize) {
    // zeros: an empty request, an answer of status 0
    const Bytes frame = TestSupport::FrameBytes(type, Bytes(payloadSize, 0));
    into.insert(into.end(), frame.begin(), frame.end());
}

// `count` frames of `type` written as one run of stream bytes.
bool AppendRun(Recording::FrameRecorder& recorder, Recording::Direction direction, std::uint64_t type,
               std::size_t payloadSize, long count) {
    Bytes run;
    for (long i = 0; i < count; ++i) AppendFrame(run, type, payloadSize);
    return recorder.Append(direction, run.data(), run.data() + 16, static_cast<std::uint32_t>(run.size() - 16));
}

bool AppendOne(Recording::FrameRecorder& recorder, Recording::Direction direction, std::uint64_t type,
               std::size_t payloadSize) {
    return AppendRun(recorder, direction, type, payloadSize, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: MakeRecording natural|ahead|stray COUNT FILE\n");
        return 2;
    }
    const std::string mode = argv[1];
    const long count = std::atol(argv[2]);
    Recording::FrameRecorder* recorder = Recording::FrameRecorder::Open(argv[3]);
    if (recorder == nullptr || count <= 0) {
        std::fprintf(stderr, "MakeRecording: cannot write %s (or COUNT is no positive number)\n", argv[3]);
        return 1;
    }
    using Recording::Direction;
    bool ok = true;
    if (mode == "natural") {
        for (long i = 0; i < count && ok; ++i)
            ok = AppendOne(*recorder, Direction::Sent, MessageId::Cancel, 1) &&
                 AppendOne(*recorder, Direction::Received, MessageId::Cancel, 4);
    } else if (mode == "ahead") {
        ok = AppendRun(*recorder, Direction::Sent, MessageId::Cancel, 1, count) &&
             AppendRun(*recorder, Direction::Received, MessageId::Cancel, 4, count);
    } else if (mode == "stray") {
        ok = AppendRun(*recorder, Direction::Sent, MessageId::GetJobs, 3, count) &&
             AppendRun(*recorder, Direction::Received, MessageId::Cancel, 4, count);
    } else {
        std::fprintf(stderr, "MakeRecording: no mode %s\n", mode.c_str());
        ok = false;
    }
    Network::Delete(recorder);
    return ok ? 0 : 1;
}
