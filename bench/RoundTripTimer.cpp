// The request round trip without Google Benchmark, for the Windows build
// under wine (and the same program on Linux): a bare blocking round trip of
// a Cancel's bytes (17 out, 20 back) through the platform seam, which on
// Windows is Winsock's send and recv, against a whole Cancel request through
// the exported class and through the C interface. All three run against the
// same peer (bench/BenchPeer.h), in turn, REPETITIONS times; each time is a
// run of ROUNDS round trips after a warm-up. Prints the median microseconds
// per round trip of each, the ratios of the medians and the least and most
// of the repetitions' own ratios:
//
//   RoundTripTimer [ROUNDS [REPETITIONS]]      (defaults 20000 and 5)
#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>
#include <OstrilanDriverAPI/ostrilan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "BenchPeer.h"
#include "Protocol/MessageIds.h"

namespace {

using Clock = std::chrono::steady_clock;

const Bench::Bytes cancelAnswer = Bench::StatusFrame(MessageId::Cancel);

// Microseconds per call of `roundTrip` over `rounds` calls, after a warm-up.
template <class RoundTrip>
double Time(int rounds, RoundTrip roundTrip) {
    for (int i = 0; i < rounds / 10; ++i) roundTrip();
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) roundTrip();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

double Bare(int rounds) {
    Bench::FramePeer peer(0, cancelAnswer);
    Network::Connection* link = Bench::BareLink(peer.Port());
    if (link == nullptr) return -1;
    const Bench::Bytes request = Bench::FrameBytes(MessageId::Cancel, Bench::Bytes(1, 0));
    unsigned char answer[20];
    const double us = Time(rounds, [&] {
        Bench::SendAll(link->socketHandle, request.data(), request.size());
        Bench::ReceiveAll(link->socketHandle, answer, sizeof answer);
    });
    Network::Delete(link);
    return us;
}

double ThroughTheClass(int rounds) {
    Bench::FramePeer peer(DriverServicePort, cancelAnswer);
    if (!peer.Listening()) return -1;
    OstrilanRemoteDriver driver;
    if (!driver.Connect()) return -1;
    return Time(rounds, [&] { driver.Cancel(); });
}

double ThroughTheCInterface(int rounds) {
    Bench::FramePeer peer(DriverServicePort, cancelAnswer);
    if (!peer.Listening()) return -1;
    ostrilan_driver* driver = ostrilan_driver_new();
    std::int32_t status = 0;
    double us = -1;
    if (ostrilan_connect(driver, &status) == OSTRILAN_OK) us = Time(rounds, [&] { ostrilan_cancel(driver, &status); });
    ostrilan_driver_free(driver);
    return us;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    if (rounds < 10 || repetitions < 1) {
        std::fprintf(stderr, "usage: RoundTripTimer [ROUNDS >= 10 [REPETITIONS >= 1]]\n");
        return 2;
    }
    std::vector<double> bare, viaClass, viaC;
    for (int i = 0; i < repetitions; ++i) {
        bare.push_back(Bare(rounds));
        viaClass.push_back(ThroughTheClass(rounds));
        viaC.push_back(ThroughTheCInterface(rounds));
    }
    if (Median(bare) <= 0 || Median(viaClass) <= 0 || Median(viaC) <= 0) {
        std::fprintf(stderr, "RoundTripTimer: no link (is port 8889 taken?)\n");
        return 1;
    }
    std::printf("rounds %d repetitions %d\n", rounds, repetitions);
    std::printf("bare_us %.3f\nclass_us %.3f\nc_us %.3f\n", Median(bare), Median(viaClass), Median(viaC));
    std::printf("class_ratio %.3f\nc_ratio %.3f\n", Median(viaClass) / Median(bare), Median(viaC) / Median(bare));
    // The spread: each repetition's ratio, the figure against the bare round trip just before it.
    for (const auto& [name, figure] : {std::pair{"class", &viaClass}, std::pair{"c", &viaC}}) {
        std::vector<double> ratios;
        for (int i = 0; i < repetitions; ++i) ratios.push_back((*figure)[i] / bare[i]);
        const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("%s_ratio_min %.3f\n%s_ratio_max %.3f\n", name, *least, name, *most);
    }
    return 0;
}
