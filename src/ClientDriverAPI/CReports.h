// The C interface's side of the process-wide error handler.
#pragma once

namespace ClientDriverAPI {

/// Makes the network library's reports reach the handler installed with
/// ostrilan_set_report_handler (or nowhere). Safe to call from any thread.
void RouteReportsToCHandler();

/// Hands a report of the C interface itself to the installed handler, as
/// the network library's reports reach it.
void ReportToCHandler(int code, const char* text);

}  // namespace ClientDriverAPI
