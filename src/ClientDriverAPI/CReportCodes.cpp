// The names of the report codes for the C interface.
#include <OstrilanDriverAPI/Hooks.h>
#include <OstrilanDriverAPI/ostrilan.h>

extern "C" const char* ostrilan_report_code_name(int code) { return Network::ErrorCodeName(code); }
