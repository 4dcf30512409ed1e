// The C interface's side of the process-wide error handler.
#pragma once

namespace ClientDriverAPI {

/// Makes the network library's reports reach the handler installed with
/// ostrilan_set_report_handler (or nowhere). Safe to call from any thread.
void RouteReportsToCHandler();

}  // namespace ClientDriverAPI
