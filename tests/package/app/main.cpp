// An application built against the installed package: it includes the one
// public header and calls the exported class and hooks. Given "session" (and
// run from a directory holding OstrilanDriver.exe) it also runs a whole
// session against the service that its Connect starts, and waits until that
// service has ended after the terminate request.
#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

bool Check(bool ok, const char* step) {
    std::printf("%-10s %s\n", step, ok ? "ok" : "FAILED");
    return ok;
}

// From a directory without the service, Connect fails only once nobody
// listens any more.
bool ServiceEnded() {
    const std::filesystem::path empty = std::filesystem::current_path() / "without-service";
    std::filesystem::create_directories(empty);
    std::filesystem::current_path(empty);
    for (int attempt = 0; attempt < 50; ++attempt) {
        OstrilanRemoteDriver probe;
        if (!probe.Connect()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool RunSession() {
    OstrilanRemoteDriver driver;
    const std::string job = "package-job";
    bool ok = Check(driver.Connect(), "Connect");
    ok = ok && Check(driver.AddJob2(job, "samples=2", 5) == 0, "AddJob2");
    ok = ok && Check(driver.DoJob(job) == 0, "DoJob");
    std::vector<JobAdvancedInfo> jobs;
    ok = ok && Check(driver.GetJobs(jobs) == 1 && jobs[0].name == job && jobs[0].flag, "GetJobs");
    OstrilanMeasurementsFull measure;
    driver.GetMeasure(job, measure);
    ok = ok && Check(!measure.measurementsByAngle.empty() && !measure.imagesByAngle.empty(), "GetMeasure");
    OstrilanMeasurementsFull sample;
    driver.GetSample(job, 1, sample);
    ok = ok && Check(sample.measurementsByAngle.size() == measure.measurementsByAngle.size(), "GetSample");
    std::string log;
    ok = ok && Check(driver.GetLog(log) == 0 && log.find(job) != std::string::npos, "GetLog");
    ok = ok && Check(driver.ShowMessage(U"package session done") == 0, "ShowMessage");
    driver.Terminate();  // also after a failed step: leave no service behind
    return Check(ServiceEnded(), "Terminate") && ok;
}

}  // namespace

int main(int argc, char** argv) {
    Network::SetErrorHandler(nullptr);
    OstrilanRemoteDriver driver;
    driver.Terminate();  // unlinked: sends nothing
    OstrilanRemoteDriver copy;
    copy = driver;
    if (argc > 1 && std::strcmp(argv[1], "session") == 0 && !RunSession()) return 1;
    std::puts("package application ran");
    return 0;
}
