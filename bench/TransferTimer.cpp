// The transfer of a large answer without Google Benchmark, for the Windows
// build under wine (and the same program on Linux): a GetMeasure whose images
// make up MIB MiB through the exported class, against a bare blocking
// transfer of the same frame through the platform seam (on Windows Winsock's
// send and recv), received in one call for all that is left and in calls of
// 16 KiB and 64 KiB. Each runs against its own peer on a thread of this
// process (bench/BenchPeer.h), all four in turn, REPETITIONS times, the order
// turned by one each repetition so that none always comes first; each time
// is the mean of ROUNDS transfers after two unmeasured ones. Prints the
// median, least and most milliseconds per transfer of each, and for the class against each
// bare transfer the median, least and most of the repetitions' own ratios:
//
//   TransferTimer [MIB [REPETITIONS [ROUNDS]]]      (defaults 64, 5 and 5)
#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "BenchAnswers.h"
#include "BenchPeer.h"
#include "Protocol/MessageIds.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds per call of `transfer` over `rounds` calls, after two more;
// -1 when a call failed.
template <class Transfer>
double Time(int rounds, Transfer transfer) {
    bool whole = transfer() && transfer();
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) whole = transfer() && whole;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
    return whole ? ms : -1;
}

// The bare side, into one buffer that every transfer reuses; in calls of at
// most `perCall` bytes (0: each call asks for all that is left).
double Bare(const Bench::Bytes& answer, int rounds, std::int32_t perCall) {
    Bench::FramePeer peer(0, answer);
    Network::Connection* link = Bench::BareLink(peer.Port());
    if (link == nullptr) return -1;
    const Bench::Bytes request = Bench::FrameBytes(MessageId::GetMeasure, Bench::Bytes{2, 0, 0, 0, 'J', '1'});
    Bench::Bytes received(answer.size());
    const Platform::SocketHandle socket = link->socketHandle;
    const double ms = Time(rounds, [&] {
        if (!Bench::SendAll(socket, request.data(), request.size())) return false;
        if (perCall == 0) return Bench::ReceiveAll(socket, received.data(), received.size());
        return Bench::ReceiveAllInCalls(socket, received.data(), received.size(), perCall);
    });
    Network::Delete(link);
    return ms;
}

// The library's side: repeated fetches into one result, whose storage the
// next answer reuses, as an application that measures over and over makes
// them. A broken link leaves the result empty.
double ThroughTheClass(const Bench::Bytes& answer, int rounds) {
    Bench::FramePeer peer(DriverServicePort, answer);
    if (!peer.Listening()) return -1;
    OstrilanRemoteDriver driver;
    if (!driver.Connect()) return -1;
    OstrilanMeasurementsFull result;
    return Time(rounds, [&] {
        driver.GetMeasure("J1", result);
        return result.imagesByAngle.size() == 5;
    });
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::atoi(argv[1]) : 64;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (mib < 1 || mib > 1024 || repetitions < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: TransferTimer [MIB 1-1024 [REPETITIONS >= 1 [ROUNDS >= 1]]]\n");
        return 2;
    }
    const Bench::Bytes answer = Bench::MeasureFrame(static_cast<std::size_t>(mib) << 20);
    // bare in one call, in 16 KiB calls, in 64 KiB calls, the class
    const std::vector<std::function<double()>> figures = {
        [&] { return Bare(answer, rounds, 0); }, [&] { return Bare(answer, rounds, 16 << 10); },
        [&] { return Bare(answer, rounds, 64 << 10); }, [&] { return ThroughTheClass(answer, rounds); }};
    std::vector<std::vector<double>> times(figures.size());
    for (int i = 0; i < repetitions; ++i) {
        for (std::size_t k = 0; k < figures.size(); ++k) {
            const std::size_t which = (k + static_cast<std::size_t>(i)) % figures.size();
            const double ms = figures[which]();
            if (ms <= 0) {
                std::fprintf(stderr, "TransferTimer: a transfer failed (is port 8889 taken?)\n");
                return 1;
            }
            times[which].push_back(ms);
        }
    }
    std::printf("mib %d repetitions %d rounds %d\n", mib, repetitions, rounds);
    const char* names[] = {"bare", "bare16", "bare64", "class"};
    for (std::size_t k = 0; k < figures.size(); ++k) {
        const auto [least, most] = std::minmax_element(times[k].begin(), times[k].end());
        std::printf("%s_ms %.3f\n%s_ms_min %.3f\n%s_ms_max %.3f\n", names[k], Median(times[k]), names[k], *least,
                    names[k], *most);
    }
    // The class against each bare transfer of the same repetition.
    for (std::size_t k = 0; k < 3; ++k) {
        std::vector<double> ratios;
        for (int i = 0; i < repetitions; ++i) ratios.push_back(times[3][i] / times[k][i]);
        const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
        const char* name = k == 0 ? "class" : k == 1 ? "class16" : "class64";
        std::printf("%s_ratio %.3f\n%s_ratio_min %.3f\n%s_ratio_max %.3f\n", name, Median(ratios), name, *least, name,
                    *most);
    }
    return 0;
}
