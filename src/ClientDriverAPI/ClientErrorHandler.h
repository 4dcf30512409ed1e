#pragma once

namespace ClientDriverAPI {

/// The client's error handler: writes each report as one line on standard
/// output and flushes it. The source and code are not shown.
void PrintReport(void* source, const char* text, int code);

}  // namespace ClientDriverAPI
