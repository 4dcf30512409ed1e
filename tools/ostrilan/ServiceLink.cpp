#include "ServiceLink.h"

#include <iostream>
#include <sstream>

namespace OstrilanCli {
namespace {

std::ostream* reportStream = nullptr;

// Code 2 only says that a handler replaced another, which this client does
// on purpose on every link; everything else is a real report.
void WriteReport(void*, const char* text, int code) {
    if (code == 2 || reportStream == nullptr) return;
    *reportStream << "ostrilan: network: " << text << '\n' << std::flush;
}

// Sends what is written to std::cout into a buffer of its own for its
// lifetime: Connect installs the library's handler, which prints on standard
// output, and its reports (and the note that ours replaces it) must not mix
// with the results.
class CapturedStandardOutput {
public:
    CapturedStandardOutput() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
    ~CapturedStandardOutput() { std::cout.rdbuf(previous_); }
    CapturedStandardOutput(const CapturedStandardOutput&) = delete;
    CapturedStandardOutput& operator=(const CapturedStandardOutput&) = delete;
    std::string Text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    std::streambuf* previous_;
};

}  // namespace

ServiceLink::ServiceLink(std::ostream& err, bool verbose) : err_(err), verbose_(verbose) {}

ServiceLink::~ServiceLink() {
    Network::SetErrorHandler(nullptr);
    reportStream = nullptr;
}

bool ServiceLink::Link(const std::optional<NetAddress>& netAddress) {
    bool linked = false;
    std::string attemptReports;
    {
        CapturedStandardOutput capture;
        if (netAddress) {
            NetAddress bytes = *netAddress;
            linked = driver_.NetConnect(bytes.data());
        } else {
            linked = driver_.Connect();
        }
        reportStream = &err_;
        Network::SetErrorHandler(&WriteReport);
        attemptReports = capture.Text();
    }
    // The attempt's reports are expected when the service had to be started
    // (the first connection is refused); they are shown only on request.
    if (verbose_) {
        std::istringstream lines(attemptReports);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Error handler already set!", 0) != 0) err_ << "ostrilan: network: " << line << '\n';
        }
    }
    return linked;
}

}  // namespace OstrilanCli
