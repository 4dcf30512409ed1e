// Starting the driver service on POSIX.
//
// The service must outlive the application and must never become a zombie of
// it, so it is started by a short-lived intermediate child: the intermediate
// forks the service and exits at once, the caller reaps the intermediate, and
// the service is adopted by init (or the nearest subreaper), which reaps it.
// A close-on-exec pipe tells the caller whether the program could be started:
// it reaches end-of-file empty-handed when exec succeeded and carries errno
// when it did not, so a missing program gives false at once, as on Windows.
//
// A started console program on Windows shares the caller's console but not
// its redirected standard streams. The same holds here: a standard stream of
// the caller that is a terminal is passed on, any other (a pipe, a file) is
// replaced by /dev/null. Otherwise a service that outlives the caller would
// hold the caller's output pipe open, and a shell reading that pipe would
// wait for the service to end.
//
// The service leads a session of its own: a Ctrl-C at the caller's terminal
// signals the terminal's foreground process group, and a service that many
// applications share must not end with the one whose user pressed it.
#include "../Platform.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

namespace Platform {
namespace {

struct StartReport {
    pid_t servicePid = 0;
    int execError = 0;
};

// Which of the standard streams 0 to 2 the service gets from the caller.
struct StandardStreams {
    bool passOn[3] = {};
    int nullFd = -1;  ///< /dev/null, close-on-exec; -1 when it could not be opened
};

// Runs in the intermediate child: only async-signal-safe calls from here on.
[[noreturn]] void RunIntermediate(const char* path, int reportFd, const StandardStreams& streams) {
    const pid_t service = ::fork();
    if (service == 0) {
        ::setsid();  // cannot fail here: a forked child leads no process group
        for (int fd = 0; fd < 3; ++fd) {
            if (!streams.passOn[fd] && streams.nullFd >= 0) ::dup2(streams.nullFd, fd);
        }
        char* const arguments[] = {const_cast<char*>(path), nullptr};
        ::execv(path, arguments);
        const int error = errno;
        (void)!::write(reportFd, &error, sizeof error);
        ::_exit(127);
    }
    if (service < 0) {
        const pid_t none = 0;
        const int error = errno;
        (void)!::write(reportFd, &none, sizeof none);
        (void)!::write(reportFd, &error, sizeof error);
        ::_exit(1);
    }
    (void)!::write(reportFd, &service, sizeof service);
    ::_exit(0);
}

bool ReadFully(int fd, void* data, size_t length) {
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, bytes + done, length - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// A descriptor that refers to the service process, where the kernel offers
// one; it is the POSIX stand-in for a process handle.
int OpenProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

// The path that execv is given: "./" keeps it from searching the PATH, so a
// bare name is taken from the current directory only; a name with a slash
// already says where. False when it does not fit.
bool ProgramPath(const char* fileName, char (&path)[4096]) {
    size_t i = 0;
    bool hasDirectory = false;
    for (const char* c = fileName; *c != '\0'; ++c) hasDirectory = hasDirectory || *c == '/';
    if (!hasDirectory) {
        path[i++] = '.';
        path[i++] = '/';
    }
    for (const char* c = fileName; *c != '\0'; ++c) {
        if (i + 1 >= sizeof path) return false;
        path[i++] = *c;
    }
    path[i] = '\0';
    return true;
}

// Forks the intermediate, which forks the service; the service's pid, or 0
// with `failure` set.
pid_t ForkService(const char* path, std::uint32_t& failure) {
    // Decided before forking: isatty and open are not safe after a fork in a
    // process that may run other threads.
    StandardStreams streams;
    for (int fd = 0; fd < 3; ++fd) streams.passOn[fd] = ::isatty(fd) == 1;
    streams.nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        failure = static_cast<std::uint32_t>(errno);
        if (streams.nullFd >= 0) ::close(streams.nullFd);
        return 0;
    }
    const pid_t intermediate = ::fork();
    if (intermediate == 0) {
        ::close(report[0]);
        RunIntermediate(path, report[1], streams);
    }
    const int forkError = errno;
    ::close(report[1]);
    if (streams.nullFd >= 0) ::close(streams.nullFd);
    if (intermediate < 0) {
        ::close(report[0]);
        failure = static_cast<std::uint32_t>(forkError);
        return 0;
    }
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }

    StartReport result;
    const bool gotPid = ReadFully(report[0], &result.servicePid, sizeof result.servicePid);
    const bool execFailed = ReadFully(report[0], &result.execError, sizeof result.execError);
    ::close(report[0]);
    if (gotPid && result.servicePid > 0 && !execFailed) return result.servicePid;
    // An intermediate that died before it could say anything leaves no errno.
    failure = static_cast<std::uint32_t>(execFailed && result.execError != 0 ? result.execError : ECHILD);
    return 0;
}

}  // namespace

bool StartProcessFromCurrentDirectory(const char* fileName, StartedProcess& started, std::uint32_t& failure) {
    char path[4096] = {};
    if (!ProgramPath(fileName, path)) {
        failure = ENAMETOOLONG;
        return false;
    }
    if (::access(path, X_OK) != 0) {
        failure = static_cast<std::uint32_t>(errno);
        return false;
    }
    const pid_t service = ForkService(path, failure);
    if (service == 0) return false;

    const int descriptor = OpenProcessDescriptor(service);
    // Handles are non-zero when present: the descriptor is stored plus one.
    started.process = descriptor >= 0 ? static_cast<ProcessHandle>(descriptor) + 1 : 0;
    started.thread = 0;  // a POSIX process has no separate primary-thread handle
    return true;
}

void CloseProcessHandle(ProcessHandle handle) {
    if (handle != 0) ::close(static_cast<int>(handle - 1));
}

}  // namespace Platform
