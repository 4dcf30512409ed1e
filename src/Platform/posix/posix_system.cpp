// Time, error texts, threads and handle counting on POSIX.
#include "../Platform.h"

#include <dirent.h>
#include <pthread.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace Platform {

std::uint32_t LastSystemError() { return static_cast<std::uint32_t>(errno); }

void FormatSystemError(std::uint32_t code, char* buffer, std::size_t size) {
    if (size == 0) return;
    char scratch[256] = {};
    // The GNU strerror_r may return a static text instead of filling scratch.
    const char* text = ::strerror_r(static_cast<int>(code), scratch, sizeof scratch);
    std::snprintf(buffer, size, "%s", text != nullptr ? text : scratch);
}

std::uint64_t MonotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    // Until a moment on the same clock that MonotonicMilliseconds reads, so
    // that a signal's interruption neither shortens nor stretches the wait.
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(milliseconds / 1000);
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

namespace {

struct ThreadStart {
    unsigned (*procedure)(void*);
    void* argument;
};

void* RunThread(void* start) {
    const ThreadStart copy = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    copy.procedure(copy.argument);
    return nullptr;
}

}  // namespace

std::uint64_t StartThread(unsigned (*procedure)(void*), void* argument) {
    auto* start = new (std::nothrow) ThreadStart{procedure, argument};
    if (start == nullptr) return 0;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    const int error = pthread_create(&thread, &attributes, &RunThread, start);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete start;
        return 0;
    }
    // The value only tells success; nobody joins a detached thread.
    return static_cast<std::uint64_t>(thread) | 1u;
}

std::size_t CountOpenHandles() {
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(directory);
    return count - 1;  // the directory's own descriptor
}

}  // namespace Platform
