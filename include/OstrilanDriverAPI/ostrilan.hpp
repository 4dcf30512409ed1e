/**
 * @file ostrilan.hpp
 * @brief A header-only C++17 face of the C interface (ostrilan.h).
 *
 * Everything here is compiled by the application's own compiler and standard
 * library: only the C interface's types cross into the library, so the header
 * serves C++ built with any toolchain (MSVC, clang with libc++, mingw) against
 * the one shared library. Answers are copied into values the application
 * owns, and the C answer is freed before the call returns. A call that does
 * not come to an answer with status 0 throws an exception of the ostrilan::Error
 * family, whose what() names the request and the detail of the failure
 * (ostrilan_last_error).
 *
 * Threads: as in the C interface, one Driver is used by one thread at a time.
 */
#ifndef OSTRILAN_HPP
#define OSTRILAN_HPP

#include <OstrilanDriverAPI/ostrilan.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

/** The C++ face of OstrilanDriverAPI. */
namespace ostrilan {

/** Anything the library or the service refused; the root of the family. */
class Error : public std::runtime_error {
public:
    /** An error of `result` described by `what`. */
    Error(ostrilan_result result, const std::string& what) : std::runtime_error(what), result_(result) {}
    /** The C interface's result (OSTRILAN_OK for a ServiceError). */
    ostrilan_result Result() const noexcept { return result_; }

private:
    ostrilan_result result_;
};

/** The service answered with a non-zero status, a refused handshake included. */
class ServiceError : public Error {
public:
    /** The service's `status` for the request described by `what`. */
    ServiceError(std::int32_t status, const std::string& what) : Error(OSTRILAN_OK, what), status_(status) {}
    /** The service's own status; never 0. */
    std::int32_t Status() const noexcept { return status_; }

private:
    std::int32_t status_;
};

/** No link: never connected, disconnected, dropped after a time-out, or the service was not reached. */
class NotConnectedError : public Error {
public:
    /** The error described by `what`. */
    explicit NotConnectedError(const std::string& what) : Error(OSTRILAN_NOT_CONNECTED, what) {}
};

/** The link failed or was closed before the answer arrived. */
class LinkBrokenError : public Error {
public:
    /** The error described by `what`. */
    explicit LinkBrokenError(const std::string& what) : Error(OSTRILAN_LINK_BROKEN, what) {}
};

/** No answer within the driver's time limit; the link has been dropped. */
class TimeoutError : public Error {
public:
    /** The error described by `what`. */
    explicit TimeoutError(const std::string& what) : Error(OSTRILAN_TIMED_OUT, what) {}
};

/** An answer arrived that could not be read. */
class MalformedAnswerError : public Error {
public:
    /** The error described by `what`. */
    explicit MalformedAnswerError(const std::string& what) : Error(OSTRILAN_MALFORMED_ANSWER, what) {}
};

/** An argument the library refused (a text holding a NUL byte, a message that is not UTF-8); nothing was sent. */
class InvalidArgumentError : public Error {
public:
    /** The error described by `what`. */
    explicit InvalidArgumentError(const std::string& what) : Error(OSTRILAN_INVALID_ARGUMENT, what) {}
};

/** The library had no memory for the request or its answer. */
class NoMemoryError : public Error {
public:
    /** The error described by `what`. */
    explicit NoMemoryError(const std::string& what) : Error(OSTRILAN_NO_MEMORY, what) {}
};

/** One entry of the service's job list. */
struct Job {
    std::string name;                ///< the job's name, as the bytes the service sent
    std::uint32_t unsignedValue = 0;  ///< the job's parameter
    std::int32_t signedValue = 0;     ///< the service's signed value for the job
    bool flag = false;                ///< the service's flag for the job
};

/** The numeric measurement of one angle. */
struct Measurement {
    std::int32_t angle = 0;            ///< the angle measured at
    std::int64_t integer64 = 0;        ///< the 64-bit integer value
    std::int32_t integer32 = 0;        ///< the 32-bit integer value
    std::array<float, 31> spectrum{};  ///< the spectrum's 31 values
    float value1 = 0;                  ///< the first closing value
    float value2 = 0;                  ///< the second closing value
    float value3 = 0;                  ///< the third closing value
};

/** The image of one angle: two byte blocks and their seven closing values. */
struct Image {
    std::int32_t angle = 0;            ///< the angle imaged at
    std::vector<std::uint8_t> bytes1;  ///< the first byte block
    std::vector<std::uint8_t> bytes2;  ///< the second byte block
    std::array<double, 7> info{};      ///< the seven closing values
};

/** A measurement result; both lists in ascending angle. */
struct Measurements {
    std::vector<Measurement> measurements;  ///< the numeric measurements
    std::vector<Image> images;              ///< the images
};

/** The time limit that means none (Driver::SetTimeout). */
inline constexpr std::chrono::milliseconds NoTimeLimit = std::chrono::milliseconds::max();

/** The loaded library's version as "MAJOR.MINOR.PATCH". */
inline std::string Version() { return ostrilan_version(); }

/** Details of the header; not for applications. */
namespace detail {

/** Throws the exception of `result` for `request`, with the thread's last detail. */
[[noreturn]] inline void ThrowFor(ostrilan_result result, const std::string& request) {
    const char* text = ostrilan_last_error();
    const std::string what = request + ": " + (text != nullptr && *text != '\0' ? text : ostrilan_result_text(result));
    switch (result) {
        case OSTRILAN_NOT_CONNECTED: throw NotConnectedError(what);
        case OSTRILAN_LINK_BROKEN: throw LinkBrokenError(what);
        case OSTRILAN_TIMED_OUT: throw TimeoutError(what);
        case OSTRILAN_MALFORMED_ANSWER: throw MalformedAnswerError(what);
        case OSTRILAN_NO_MEMORY: throw NoMemoryError(what);
        case OSTRILAN_INVALID_ARGUMENT: throw InvalidArgumentError(what);
        default: throw Error(result, what);
    }
}

/** Throws unless the call gave OSTRILAN_OK with status 0. The status is taken by
 *  reference: the arguments of a call are evaluated in no set order, so it is
 *  read here, once the C call has written it. */
inline void Check(ostrilan_result result, const std::int32_t& status, const std::string& request) {
    if (result != OSTRILAN_OK) ThrowFor(result, request);
    if (status != 0)
        throw ServiceError(status, request + ": the driver service answered with status " + std::to_string(status));
}

/** `function("text")`, for the request named in an exception. */
inline std::string Named(const char* function, const std::string& text) {
    std::string named = std::string(function) + "(\"";
    for (const char c : text) named += c != '\0' ? std::string(1, c) : std::string("\\0");  // what() ends at a NUL
    return named + "\")";
}

/** A text for the C interface: one holding a NUL byte would be cut there, so it is refused. */
inline const char* Text(const std::string& text, const std::string& request) {
    if (text.find('\0') != std::string::npos)
        throw InvalidArgumentError(request + ": the text holds a NUL byte; nothing was sent");
    return text.c_str();
}

/** Frees a C answer when the copy is done or has failed. */
struct FreeMeasurements {
    /** Frees `m`. */
    void operator()(ostrilan_measurements* m) const noexcept { ostrilan_measurements_free(m); }
};
/** Frees a C job list. */
struct FreeJobList {
    /** Frees `j`. */
    void operator()(ostrilan_job_list* j) const noexcept { ostrilan_job_list_free(j); }
};
/** Frees a C text. */
struct FreeText {
    /** Frees `t`. */
    void operator()(char* t) const noexcept { ostrilan_string_free(t); }
};

/** The application's copy of a C measurement result. */
inline Measurements Copy(const ostrilan_measurements& from) {
    Measurements to;
    to.measurements.reserve(from.measurement_count);
    for (std::size_t i = 0; i < from.measurement_count; ++i) {
        const ostrilan_measurement& m = from.measurements[i];
        Measurement copy;
        copy.angle = m.angle;
        copy.integer64 = m.integer64;
        copy.integer32 = m.integer32;
        for (std::size_t k = 0; k < copy.spectrum.size(); ++k) copy.spectrum[k] = m.spectrum[k];
        copy.value1 = m.value1;
        copy.value2 = m.value2;
        copy.value3 = m.value3;
        to.measurements.push_back(copy);
    }
    to.images.reserve(from.image_count);
    for (std::size_t i = 0; i < from.image_count; ++i) {
        const ostrilan_image& image = from.images[i];
        Image copy;
        copy.angle = image.angle;
        if (image.bytes1_size > 0) copy.bytes1.assign(image.bytes1, image.bytes1 + image.bytes1_size);
        if (image.bytes2_size > 0) copy.bytes2.assign(image.bytes2, image.bytes2 + image.bytes2_size);
        for (std::size_t k = 0; k < copy.info.size(); ++k) copy.info[k] = image.info[k];
        to.images.push_back(std::move(copy));
    }
    return to;
}

}  // namespace detail

/**
 * A link to the driver service; owns one ostrilan_driver. Move-only: the
 * destructor frees the link and never ends the service (Terminate does).
 */
class Driver {
public:
    /** A driver without a link, which starts "OstrilanDriver.exe" from the current directory when needed. */
    Driver() : handle_(ostrilan_driver_new()) {
        if (handle_ == nullptr) detail::ThrowFor(OSTRILAN_NO_MEMORY, "Driver()");
    }
    /** A driver that starts `servicePath` when nobody listens (see ostrilan_set_service_path). */
    explicit Driver(const std::string& servicePath) : Driver() {
        const std::string request = detail::Named("Driver", servicePath);
        const ostrilan_result result =
            ostrilan_set_service_path(handle_, detail::Text(servicePath, request));
        if (result != OSTRILAN_OK) detail::ThrowFor(result, request);
    }
    /** Frees the link; the service keeps running. */
    ~Driver() { ostrilan_driver_free(handle_); }
    /** Takes `other`'s link; `other` is left without a driver. */
    Driver(Driver&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    /** Frees this link and takes `other`'s. */
    Driver& operator=(Driver&& other) noexcept {
        if (this != &other) {
            ostrilan_driver_free(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    /** Not copyable: one owner per link. */
    Driver(const Driver&) = delete;
    /** Not copyable: one owner per link. */
    Driver& operator=(const Driver&) = delete;

    /** Links to the service (starting it when nobody answers) and performs the connect handshake. */
    void Connect() {
        std::int32_t status = 0;
        detail::Check(ostrilan_connect(handle_, &status), status, "Connect()");
    }
    /** As Connect, with the net-connect handshake that hands `address` to the service. */
    void NetConnect(const std::array<std::uint8_t, 4>& address) {
        std::int32_t status = 0;
        detail::Check(ostrilan_net_connect(handle_, address.data(), &status), status, "NetConnect()");
    }
    /** Drops the link without ending the service; the driver can connect again. */
    void Disconnect() { Call(ostrilan_disconnect(handle_), "Disconnect()"); }
    /** True while the driver holds a link. */
    bool IsConnected() const { return ostrilan_is_connected(handle_) != 0; }
    /** Asks the service to end; the request has no answer. */
    void Terminate() { Call(ostrilan_terminate(handle_), "Terminate()"); }
    /** Bounds every later request, the connect handshake included; NoTimeLimit (the default) waits for ever. */
    void SetTimeout(std::chrono::milliseconds limit) {
        if (limit.count() < 0) throw InvalidArgumentError("SetTimeout(): a negative time limit; nothing was set");
        // Beyond the C interface's range there is no limit to speak of.
        const auto count = static_cast<unsigned long long>(limit.count());
        ostrilan_set_timeout(handle_, count >= OSTRILAN_NO_TIME_LIMIT ? OSTRILAN_NO_TIME_LIMIT
                                                                      : static_cast<std::uint32_t>(count));
    }

    /** Adds the job `name` with `data` and `parameter`. */
    void AddJob(const std::string& name, const std::string& data = "", std::uint32_t parameter = 0) {
        const std::string request = detail::Named("AddJob", name);
        std::int32_t status = 0;
        detail::Check(ostrilan_add_job(handle_, detail::Text(name, request), detail::Text(data, request), parameter,
                                       &status),
                      status, request);
    }
    /** Runs the job `name`. */
    void DoJob(const std::string& name) {
        const std::string request = detail::Named("DoJob", name);
        std::int32_t status = 0;
        detail::Check(ostrilan_do_job(handle_, detail::Text(name, request), &status), status, request);
    }
    /** Deletes the job `name`. */
    void DeleteJob(const std::string& name) {
        const std::string request = detail::Named("DeleteJob", name);
        std::int32_t status = 0;
        detail::Check(ostrilan_delete_job(handle_, detail::Text(name, request), &status), status, request);
    }
    /** Cancels the work in progress. */
    void Cancel() {
        std::int32_t status = 0;
        detail::Check(ostrilan_cancel(handle_, &status), status, "Cancel()");
    }
    /** Asks the service to show `utf8` to the user. */
    void ShowMessage(const std::string& utf8) {
        std::int32_t status = 0;
        detail::Check(ostrilan_show_message(handle_, detail::Text(utf8, "ShowMessage()"), &status), status,
                      "ShowMessage()");
    }

    /** The service's job list. */
    std::vector<Job> GetJobs() {
        ostrilan_job_list* list = nullptr;
        std::int32_t status = 0;
        detail::Check(ostrilan_get_jobs(handle_, &list, &status), status, "GetJobs()");
        const std::unique_ptr<ostrilan_job_list, detail::FreeJobList> owner(list);
        std::vector<Job> jobs;
        jobs.reserve(list->count);
        for (std::size_t i = 0; i < list->count; ++i) {
            const ostrilan_job& job = list->jobs[i];
            jobs.push_back(Job{std::string(job.name, job.name_size), job.unsigned_value, job.signed_value,
                               job.flag != 0});
        }
        return jobs;
    }
    /** The measurements of the job `name`. */
    Measurements GetMeasure(const std::string& name) {
        const std::string request = detail::Named("GetMeasure", name);
        ostrilan_measurements* answer = nullptr;
        std::int32_t status = 0;
        detail::Check(ostrilan_get_measure(handle_, detail::Text(name, request), &answer, &status), status, request);
        const std::unique_ptr<ostrilan_measurements, detail::FreeMeasurements> owner(answer);
        return detail::Copy(*answer);
    }
    /** Sample `index` of the measurements of the job `name`. */
    Measurements GetSample(const std::string& name, std::int32_t index) {
        const std::string request = detail::Named("GetSample", name);
        ostrilan_measurements* answer = nullptr;
        std::int32_t status = 0;
        detail::Check(ostrilan_get_sample(handle_, detail::Text(name, request), index, &answer, &status), status,
                      request);
        const std::unique_ptr<ostrilan_measurements, detail::FreeMeasurements> owner(answer);
        return detail::Copy(*answer);
    }
    /** The service's log. A non-zero status throws ServiceError, as for every request. */
    std::string GetLog() {
        char* text = nullptr;
        std::size_t size = 0;
        std::int32_t status = 0;
        const ostrilan_result result = ostrilan_get_log(handle_, &text, &size, &status);
        // The log comes with any status: it is freed before the status is looked at.
        const std::unique_ptr<char, detail::FreeText> owner(text);
        detail::Check(result, status, "GetLog()");
        return std::string(text, size);
    }

    /** Records every frame of the link into a new pcap file at `path` (see ostrilan_start_recording). */
    void StartRecording(const std::string& path) {
        const std::string request = detail::Named("StartRecording", path);
        Call(ostrilan_start_recording(handle_, detail::Text(path, request)), request);
    }
    /** Ends the recording and closes its file. */
    void StopRecording() { Call(ostrilan_stop_recording(handle_), "StopRecording()"); }

    /** The C driver, for calls of ostrilan.h that this class does not make; owned by the Driver. */
    ostrilan_driver* Handle() noexcept { return handle_; }

private:
    static void Call(ostrilan_result result, const std::string& request) {
        if (result != OSTRILAN_OK) detail::ThrowFor(result, request);
    }

    ostrilan_driver* handle_;
};

}  // namespace ostrilan

#endif  // OSTRILAN_HPP
