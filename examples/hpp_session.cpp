// A whole session through ostrilan.hpp, the header-only C++ face of the C
// interface: it builds with any C++17 compiler and standard library (MSVC,
// clang with libc++, g++), whichever the library was built with. Links to the
// driver service (starting "OstrilanDriver.exe" from the current directory
// when nobody answers on 127.0.0.1:8889), adds a job, runs it, lists the
// jobs, fetches its measurements and a sample, reads the log, shows a message
// and asks the service to end.
#include <OstrilanDriverAPI/ostrilan.hpp>

#include <cstdio>

int main() {
    std::printf("OstrilanDriverAPI %s\n", ostrilan::Version().c_str());
    ostrilan::Driver driver;
    try {
        driver.Connect();
        driver.AddJob("hpp-session", "samples=2", 1);
        driver.DoJob("hpp-session");
        for (const ostrilan::Job& job : driver.GetJobs())
            std::printf("  job %s (parameter %u, runs %d)\n", job.name.c_str(),
                        static_cast<unsigned>(job.unsignedValue), static_cast<int>(job.signedValue));

        const ostrilan::Measurements result = driver.GetMeasure("hpp-session");
        for (const ostrilan::Measurement& m : result.measurements)
            std::printf("  angle %d: first value %g\n", static_cast<int>(m.angle), static_cast<double>(m.spectrum[0]));
        std::printf("  %zu images\n", result.images.size());
        const ostrilan::Measurements sample = driver.GetSample("hpp-session", 1);
        std::printf("  sample 1: %zu measurements\n", sample.measurements.size());

        std::printf("  %zu bytes of log\n", driver.GetLog().size());
        driver.ShowMessage("Messung fertig \xE2\x9C\x93");
        driver.Terminate();  // only if the service should end
        std::printf("hpp_session: done\n");
        return 0;
    } catch (const ostrilan::ServiceError& refused) {
        std::fprintf(stderr, "hpp_session: refused with status %d: %s\n", static_cast<int>(refused.Status()),
                     refused.what());
    } catch (const ostrilan::Error& failed) {
        std::fprintf(stderr, "hpp_session: %s\n", failed.what());
    }
    // Also after a failed step: leave no service behind.
    try {
        if (driver.IsConnected()) driver.Terminate();
    } catch (const ostrilan::Error&) {
    }
    return 1;
}
