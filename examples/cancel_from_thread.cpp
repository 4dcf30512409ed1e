// A DoJob waiting on one thread, ended by a Cancel that a second object sends
// from another thread. Links to the driver service (starting
// "OstrilanDriver.exe" from the current directory when nobody answers), adds
// a job that takes a minute, runs it, cancels it once the service's log says
// it is being measured, and asks the service to end.
#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

const std::string JobName = "cancel-example";

// The second object: its own link, on its own thread. The service cancels
// every measurement in progress, on any link.
int CancelOnceMeasuring() {
    OstrilanRemoteDriver canceller;
    if (!canceller.Connect()) return NotConnected;
    std::string log;
    for (int look = 0; look < 1000; ++look) {
        canceller.GetLog(log);
        if (log.find("measuring job \"" + JobName + "\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return canceller.Cancel();
}

}  // namespace

int main() {
    OstrilanRemoteDriver driver;
    if (!driver.Connect()) {
        std::fprintf(stderr, "cancel_from_thread: the driver service did not accept the link\n");
        return 1;
    }
    driver.DeleteJob(JobName);  // left by an earlier run, if any
    if (driver.AddJob2(JobName, "delay-ms=60000", 0) != 0) {
        std::fprintf(stderr, "cancel_from_thread: the job was not added\n");
        driver.Terminate();
        return 1;
    }
    int cancelStatus = NotConnected;
    std::thread canceller([&cancelStatus] { cancelStatus = CancelOnceMeasuring(); });
    const auto begun = std::chrono::steady_clock::now();
    const int runStatus = driver.DoJob(JobName);  // waits until the Cancel ends the measurement
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - begun;
    canceller.join();
    // The simulated service answers the Cancel with 0 and the cancelled DoJob with 6.
    std::printf("Cancel returned %d; DoJob returned %d after %.2f s\n", cancelStatus, runStatus, waited.count());
    driver.Terminate();
    return cancelStatus == 0 && runStatus == 6 ? 0 : 1;
}
