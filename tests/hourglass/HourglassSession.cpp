// The C++ header's proof: a program that uses ostrilan.hpp and the standard
// library only, so that it can be built by another compiler and standard
// library than the shared library was (clang with libc++ against a library
// of g++ and libstdc++; mingw under wine). It runs a whole session against
// the simulated service started from the path given as its argument, then
// meets one failure of each kind the exceptions tell apart, and ends the
// service. Exits with 0 when every check held.
#include <OstrilanDriverAPI/ostrilan.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {

int failures = 0;

void Expect(bool holds, const std::string& what) {
    if (holds) return;
    std::fprintf(stderr, "HourglassSession: FAILED: %s\n", what.c_str());
    ++failures;
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs `request`, which must throw `Expected`; gives its what() (empty when it did not throw).
template <class Expected, class Request>
std::string Thrown(const char* name, Request&& request) {
    try {
        request();
    } catch (const Expected& error) {
        std::printf("%-24s %s\n", name, error.what());
        return error.what();
    } catch (const std::exception& other) {
        Expect(false, std::string(name) + " threw another exception: " + other.what());
        return {};
    }
    Expect(false, std::string(name) + " did not throw");
    return {};
}

void WholeSession(ostrilan::Driver& driver) {
    const std::string job = "hourglass-\xC3\xA4\xE2\x82\xAC";  // "hourglass-ä€": names are bytes as they are
    driver.Connect();
    Expect(driver.IsConnected(), "connected after Connect");
    driver.AddJob(job, "samples=2", 7);
    driver.DoJob(job);
    const std::vector<ostrilan::Job> jobs = driver.GetJobs();
    const auto listed = std::find_if(jobs.begin(), jobs.end(), [&](const ostrilan::Job& j) { return j.name == job; });
    Expect(listed != jobs.end() && listed->unsignedValue == 7, "the job list holds the job with its parameter");

    const ostrilan::Measurements measure = driver.GetMeasure(job);
    Expect(!measure.measurements.empty() && !measure.images.empty(), "the measure holds measurements and images");
    if (!measure.images.empty()) Expect(!measure.images[0].bytes1.empty(), "an image holds bytes");
    if (!measure.measurements.empty()) Expect(measure.measurements[0].integer32 == 2, "the measure counts 2 samples");
    const ostrilan::Measurements sample = driver.GetSample(job, 1);
    Expect(!sample.measurements.empty(), "the sample holds measurements");

    driver.ShowMessage("Messung fertig \xE2\x9C\x93");
    const std::string log = driver.GetLog();
    Expect(Holds(log, job), "the log names the job");
    Expect(Holds(log, "Messung fertig \xE2\x9C\x93"), "the log holds the message");
    driver.DeleteJob(job);
    std::printf("whole session ok: %zu jobs, %zu measurements, %zu images\n", jobs.size(), measure.measurements.size(),
                measure.images.size());
}

void Failures(ostrilan::Driver& driver) {
    std::string what = Thrown<ostrilan::ServiceError>("refused request", [&] { driver.DoJob("no-such-job"); });
    Expect(Holds(what, "DoJob(\"no-such-job\")"), "the refusal names the request");
    try {
        driver.DoJob("no-such-job");
    } catch (const ostrilan::ServiceError& error) {
        Expect(error.Status() != 0 && error.Result() == OSTRILAN_OK, "a refusal carries the service's status");
    }

    driver.AddJob("silent", "fault=do-job:silent");
    driver.SetTimeout(std::chrono::milliseconds(300));
    what = Thrown<ostrilan::TimeoutError>("time-out", [&] { driver.DoJob("silent"); });
    Expect(Holds(what, "300 ms"), "the time-out names the limit");
    Expect(!driver.IsConnected(), "a time-out drops the link");
    Thrown<ostrilan::NotConnectedError>("after the time-out", [&] { driver.GetJobs(); });
    driver.SetTimeout(ostrilan::NoTimeLimit);

    driver.Connect();
    driver.AddJob("closing", "samples=1 fault=get-measure:close");
    driver.DoJob("closing");
    what = Thrown<ostrilan::LinkBrokenError>("broken link", [&] { driver.GetMeasure("closing"); });
    Expect(Holds(what, "GetMeasure(\"closing\")"), "the broken link names the request");

    driver.Connect();
    Thrown<ostrilan::InvalidArgumentError>("refused argument", [&] { driver.ShowMessage("\xC3\x28"); });
    Thrown<ostrilan::InvalidArgumentError>("NUL in a name", [&] { driver.DoJob(std::string("a\0b", 3)); });
    Expect(driver.IsConnected(), "a refused argument keeps the link");

    // The link moves with the driver; the one moved from has none.
    ostrilan::Driver moved = std::move(driver);
    Expect(moved.IsConnected() && !driver.IsConnected(), "the link moved");  // NOLINT(bugprone-use-after-move)
    Thrown<ostrilan::InvalidArgumentError>("moved-from driver", [&] { driver.Cancel(); });
    moved.Terminate();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: HourglassSession <service program>\n");
        return 2;
    }
    std::printf("OstrilanDriverAPI %s\n", ostrilan::Version().c_str());
    try {
        ostrilan::Driver driver(argv[1]);
        WholeSession(driver);
        Failures(driver);
    } catch (const std::exception& error) {
        Expect(false, std::string("unexpected exception: ") + error.what());
        // Leave no service behind for the next test on the port.
        try {
            ostrilan::Driver last;
            last.Connect();
            last.Terminate();
        } catch (const std::exception&) {
        }
    }
    return failures == 0 ? 0 : 1;
}
