// The names of the report codes for the C interface.
#include <OstrilanDriverAPI/Hooks.h>
#include <OstrilanDriverAPI/ostrilan.h>

extern "C" const char* ostrilan_report_code_name(int code) {
    // The network library's codes, and the one the C interface reports itself.
    if (code == OSTRILAN_REPORT_SERVICE_NOT_STARTED) return "ServiceNotStarted";
    return Network::ErrorCodeName(code);
}
