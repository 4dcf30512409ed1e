// The peer of the Python benchmark (bench/python_bench.py), and its anchor:
// the class against the same peer in the same repetition.
//
//   BenchFrameServer ANSWER              serves one link on 127.0.0.1:8889
//   BenchFrameServer ANSWER class CALLS  times CALLS calls of the class
//
// ANSWER is `measure:MIB` (a GetMeasure of MIB MiB of images), `jobs:COUNT`
// (a job list) or `cancel`. Serving, it prints "payload BYTES" (the answer's
// payload) once it listens and ends when the client closes its link. Timing,
// it answers the class from a peer of its own, makes two calls before the
// clock runs, as the benchmarks do, and prints "seconds_per_call SECONDS".
#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "BenchAnswers.h"
#include "BenchPeer.h"
#include "Protocol/MessageIds.h"

namespace {

struct Answer {
    Bench::Bytes frame;
    std::function<bool(OstrilanRemoteDriver&)> call;  // one call of the class; true when it took the answer
};

bool Parse(const std::string& name, Answer& answer) {
    const std::size_t colon = name.find(':');
    const std::string kind = name.substr(0, colon);
    const long size = colon == std::string::npos ? 0 : std::atol(name.c_str() + colon + 1);
    if (kind == "measure" && size > 0) {
        answer.frame = Bench::MeasureFrame(static_cast<std::size_t>(size) << 20);
        answer.call = [](OstrilanRemoteDriver& driver) {
            static OstrilanMeasurementsFull result;  // reused, as the benchmarks reuse it
            driver.GetMeasure("J1", result);
            return result.imagesByAngle.size() == 5;
        };
    } else if (kind == "jobs" && size > 0) {
        answer.frame = Bench::JobsFrame(static_cast<int>(size));
        answer.call = [size](OstrilanRemoteDriver& driver) {
            static std::vector<JobAdvancedInfo> jobs;
            return driver.GetJobs(jobs) == size;
        };
    } else if (kind == "cancel") {
        answer.frame = Bench::StatusFrame(MessageId::Cancel);
        answer.call = [](OstrilanRemoteDriver& driver) { return driver.Cancel() == 0; };
    } else {
        return false;
    }
    return true;
}

int TimeTheClass(const Answer& answer, int calls) {
    Bench::FramePeer peer(DriverServicePort, answer.frame);
    if (!peer.Listening()) {
        std::fprintf(stderr, "BenchFrameServer: port 8889 is taken\n");
        return 1;
    }
    OstrilanRemoteDriver driver;
    bool taken = driver.Connect();
    for (int warmUp = 0; warmUp < 2; ++warmUp) taken = answer.call(driver) && taken;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) taken = answer.call(driver) && taken;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!taken) {
        std::fprintf(stderr, "BenchFrameServer: the class did not take the answer\n");
        return 1;
    }
    std::printf("seconds_per_call %.9f\n", took.count() / calls);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Answer answer;
    const bool timing = argc == 4 && std::strcmp(argv[2], "class") == 0 && std::atoi(argv[3]) > 0;
    if ((argc != 2 && !timing) || !Parse(argv[1], answer)) {
        std::fprintf(stderr, "usage: BenchFrameServer measure:MIB|jobs:COUNT|cancel [class CALLS]\n");
        return 2;
    }
    if (timing) return TimeTheClass(answer, std::atoi(argv[3]));
    Bench::FramePeer peer(DriverServicePort, answer.frame);
    if (!peer.Listening()) {
        std::fprintf(stderr, "BenchFrameServer: port 8889 is taken\n");
        return 1;
    }
    std::printf("payload %zu\n", answer.frame.size() - 16);
    std::fflush(stdout);
    return 0;  // the peer's destructor waits for the client to close its link
}
