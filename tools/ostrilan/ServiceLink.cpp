#include "ServiceLink.h"

// dup and dup2 are the C runtime's on Windows too.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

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
// lifetime, and what reaches the process's standard output below it (the C
// runtime's descriptor 1) into a scratch file: Connect installs the
// library's handler, which prints on standard output, and its reports (and
// the note that ours replaces it) must not mix with the results. The
// library prints with its own C++ runtime's std::cout: on Linux that is the
// program's, but a Windows DLL carries a runtime of its own, whose std::cout
// the program cannot reach; both end in the C runtime's descriptor 1, which
// program and DLL share.
class CapturedStandardOutput {
public:
    CapturedStandardOutput() : previous_(std::cout.rdbuf(captured_.rdbuf())) {
        std::fflush(stdout);
        std::error_code failure;
        std::random_device random;
        path_ = std::filesystem::temp_directory_path(failure) /
                ("ostrilan-reports-" + std::to_string(random()) + "-" + std::to_string(random()) + ".txt");
        if (!failure) file_ = std::fopen(path_.string().c_str(), "w+b");
        if (file_ != nullptr) {
            saved_ = dup(1);
            if (saved_ >= 0 && dup2(fileno(file_), 1) < 0) {
                close(saved_);
                saved_ = -1;
            }
        }
    }
    ~CapturedStandardOutput() {
        std::cout.rdbuf(previous_);
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
        }
        if (file_ != nullptr) {
            std::fclose(file_);
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    CapturedStandardOutput(const CapturedStandardOutput&) = delete;
    CapturedStandardOutput& operator=(const CapturedStandardOutput&) = delete;

    /// What was written so far, both ways.
    std::string Text() {
        std::string text = captured_.str();
        if (saved_ >= 0) {
            std::fflush(stdout);
            std::rewind(file_);
            char block[512];
            for (std::size_t got; (got = std::fread(block, 1, sizeof block, file_)) > 0;) text.append(block, got);
        }
        return text;
    }

private:
    std::ostringstream captured_;
    std::streambuf* previous_;
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    int saved_ = -1;  ///< descriptor 1 as it was, while the file stands in for it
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
            if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows line end
            if (line.rfind("Error handler already set!", 0) != 0) err_ << "ostrilan: network: " << line << '\n';
        }
    }
    return linked;
}

}  // namespace OstrilanCli
