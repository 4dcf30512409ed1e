// Reports, result texts and the version of the C interface.
#include "ClientDriverAPI/CReports.h"

#include <mutex>
#include <shared_mutex>

#include <OstrilanDriverAPI/ostrilan.h>

#include "ClientDriverAPI/CallDetail.h"
#include "Hooks/Diagnostics.h"

namespace {

// The handler and its context change together and are read together from
// whichever thread meets a failure. Reports hold the lock shared while the
// handler runs, so that installing another one waits until no call of the
// old one is under way: then the old handler's context may be freed.
std::shared_mutex handlerMutex;
ostrilan_report_fn reportHandler = nullptr;
void* reportContext = nullptr;

void ForwardReport(void*, const char* text, int code) {
    // A report met during a C call on this thread is part of its detail.
    ClientDriverAPI::NoteCause(text);
    const std::shared_lock<std::shared_mutex> lock(handlerMutex);
    if (reportHandler != nullptr) reportHandler(reportContext, code, text);
}

}  // namespace

namespace ClientDriverAPI {

void RouteReportsToCHandler() {
    // Drivers connect on several threads at once: only the first of them
    // installs the forwarder (the class's Connect installs its own printer,
    // and the next C connect takes the reports back).
    static std::mutex installMutex;
    const std::lock_guard<std::mutex> lock(installMutex);
    if (Network::CurrentErrorHandler() != &ForwardReport) Network::SetErrorHandler(&ForwardReport);
}

void ReportToCHandler(int code, const char* text) { ForwardReport(nullptr, text, code); }

}  // namespace ClientDriverAPI

extern "C" {

void ostrilan_set_report_handler(ostrilan_report_fn handler, void* context) {
    const std::unique_lock<std::shared_mutex> lock(handlerMutex);
    reportHandler = handler;
    reportContext = context;
}

const char* ostrilan_result_text(ostrilan_result result) {
    switch (result) {
        case OSTRILAN_OK: return "the service answered";
        case OSTRILAN_NOT_CONNECTED: return "not connected to the driver service";
        case OSTRILAN_LINK_BROKEN: return "the link to the driver service broke before its answer arrived";
        case OSTRILAN_TIMED_OUT: return "the driver service did not answer in time";
        case OSTRILAN_MALFORMED_ANSWER: return "the driver service's answer could not be read";
        case OSTRILAN_NO_MEMORY: return "no memory for the request or its answer";
        case OSTRILAN_INVALID_ARGUMENT: return "invalid argument; nothing was sent";
    }
    return "unknown result";
}

const char* ostrilan_version(void) { return OSTRILAN_VERSION_STRING; }

void ostrilan_version_numbers(int* major, int* minor, int* patch) {
    if (major != nullptr) *major = OSTRILAN_VERSION_MAJOR;
    if (minor != nullptr) *minor = OSTRILAN_VERSION_MINOR;
    if (patch != nullptr) *patch = OSTRILAN_VERSION_PATCH;
}

}  // extern "C"
