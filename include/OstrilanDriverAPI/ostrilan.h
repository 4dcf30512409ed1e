/** @file
 * The C interface of OstrilanDriverAPI: remote control of the instrument's
 * driver service, "OstrilanDriver.exe", over TCP on 127.0.0.1 port 8889.
 *
 * C99, usable from C, C++ and any toolchain or language that can call C
 * functions (C#, LabVIEW, Python's ctypes). No C++ type and no exception
 * crosses it: every call returns an ostrilan_result, and the service's own
 * status travels in an out-parameter.
 *
 * Memory: what the library hands out (job lists, measurements, log texts) is
 * freed with the matching ostrilan_*_free function and nothing else.
 *
 * Threads: one driver is used by one thread at a time; different drivers
 * may be used on different threads at once.
 *
 * Reports: the interface never prints. The network library's failure texts
 * go to the handler installed with ostrilan_set_report_handler, or nowhere.
 */
#ifndef OSTRILAN_H
#define OSTRILAN_H

#include <stddef.h>
#include <stdint.h>

#include <OstrilanDriverAPI/Export.h>
#include <OstrilanDriverAPI/ostrilan_version.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The time limit that means none (ostrilan_set_timeout). */
#define OSTRILAN_NO_TIME_LIMIT UINT32_C(0xFFFFFFFF)

/** A link to the driver service; made by ostrilan_driver_new. */
typedef struct ostrilan_driver ostrilan_driver;

/** What a call came to. Anything but OSTRILAN_OK means no answer was taken. */
typedef enum ostrilan_result {
    OSTRILAN_OK = 0,           /**< the service answered; its status is in *status */
    OSTRILAN_NOT_CONNECTED,    /**< no link: never connected, or the service was not reached */
    OSTRILAN_LINK_BROKEN,      /**< the link failed or closed before the answer arrived; the link is dropped */
    OSTRILAN_TIMED_OUT,        /**< no answer within the driver's time limit; the link is dropped */
    OSTRILAN_MALFORMED_ANSWER, /**< an answer arrived that could not be read */
    OSTRILAN_NO_MEMORY,        /**< memory for the request or its answer was not to be had */
    OSTRILAN_INVALID_ARGUMENT  /**< a NULL driver or argument, or a user message that is not UTF-8; nothing sent */
} ostrilan_result;

/** A constant English text for `result` ("unknown result" for other values). */
OSTRILAN_API const char* ostrilan_result_text(ostrilan_result result);

/** The library's version as numbers: each of `major`, `minor` and `patch`
 *  that is not NULL receives its part. OSTRILAN_MAKE_VERSION(major, minor,
 *  patch) of them compares with OSTRILAN_VERSION, the headers' version. */
OSTRILAN_API void ostrilan_version_numbers(int* major, int* minor, int* patch);

/** The library's version as "MAJOR.MINOR.PATCH"; compare with the OSTRILAN_VERSION_* macros. */
OSTRILAN_API const char* ostrilan_version(void);

/** Why the last call on this thread that did not give OSTRILAN_OK failed:
 *  the call and what it was about (job name, path), the result's text, and
 *  in parentheses the causes met during the call (the network library's
 *  reports, such as the time limit a request missed or the link that broke,
 *  or the argument that was refused), for instance
 *  `ostrilan_do_job "slow": the driver service did not answer in time
 *  (Request of type 9 got no answer within 500 ms; the link is dropped)`.
 *  Empty after a call that gave OSTRILAN_OK, and before any call failed.
 *
 *  Per thread, as errno is: only the calls that return an ostrilan_result,
 *  and ostrilan_driver_new, set it; the other functions leave it as it is.
 *  The text is the library's, valid until this thread's next such call; the
 *  reports reach it only once an ostrilan_connect has run in the process
 *  (which routes them to the C interface). Never NULL. */
OSTRILAN_API const char* ostrilan_last_error(void);

/* ---- Drivers -------------------------------------------------------- */

/** A driver without a link; NULL when no memory was to be had. */
OSTRILAN_API ostrilan_driver* ostrilan_driver_new(void);

/** Frees the driver and its link (NULL allowed), and the memory it kept of
 *  freed answers. Sends nothing: the service keeps running. Answers still
 *  out stay valid and may be freed later, on any thread. */
OSTRILAN_API void ostrilan_driver_free(ostrilan_driver* driver);

/** The program started when nobody listens on 127.0.0.1:8889. NULL restores the
 *  default, "OstrilanDriver.exe" in the current directory; a path with a
 *  directory part is taken as it stands, and the PATH is never searched. The
 *  text is copied; it is UTF-8 on Windows and bytes as they are elsewhere. An
 *  empty text is OSTRILAN_INVALID_ARGUMENT. */
OSTRILAN_API ostrilan_result ostrilan_set_service_path(ostrilan_driver* driver, const char* program);

/** Bounds every later request of the driver to `milliseconds`, and a
 *  connect as a whole (the attempt, starting the service and waiting for it
 *  to listen, the handshake); OSTRILAN_NO_TIME_LIMIT (the default) waits for
 *  each answer without a limit. A request that gets no answer in time gives
 *  OSTRILAN_TIMED_OUT, is reported once, and drops the link (a late answer
 *  would otherwise be taken for the next request's): the driver's requests
 *  then give OSTRILAN_NOT_CONNECTED until the next connect. NULL is ignored. */
OSTRILAN_API void ostrilan_set_timeout(ostrilan_driver* driver, uint32_t milliseconds);

/** Records every frame of the driver's link, sent and received, into a new
 *  pcap file at `path` (see docs/record-replay.md): from now on when linked,
 *  and on the links of later connects, their handshakes included, until
 *  ostrilan_stop_recording or ostrilan_driver_free. Each frame is flushed as
 *  it is appended, so a crash loses at most the one being written. A NULL
 *  `path`, or one that cannot be written, is OSTRILAN_INVALID_ARGUMENT (and
 *  nothing is recorded). A recording already running is stopped first. */
OSTRILAN_API ostrilan_result ostrilan_start_recording(ostrilan_driver* driver, const char* path);

/** Ends the driver's recording and closes its file; OSTRILAN_OK also when none ran. */
OSTRILAN_API ostrilan_result ostrilan_stop_recording(ostrilan_driver* driver);

/** Links to the service (starting it when nobody answers) and performs the
 *  connect handshake. OSTRILAN_OK when the service answered; its status (0:
 *  accepted) goes to *status. An earlier link of the driver is dropped first.
 *  OSTRILAN_NOT_CONNECTED when nobody answered; when the service program
 *  could not be started, that is reported with
 *  OSTRILAN_REPORT_SERVICE_NOT_STARTED. OSTRILAN_TIMED_OUT when the driver's
 *  time limit passed first, also while waiting for a service it started. */
OSTRILAN_API ostrilan_result ostrilan_connect(ostrilan_driver* driver, int32_t* status);

/** As ostrilan_connect, with the net-connect handshake that hands the four
 *  bytes at `address` to the service. */
OSTRILAN_API ostrilan_result ostrilan_net_connect(ostrilan_driver* driver, const uint8_t address[4], int32_t* status);

/** 1 while the driver holds a link, else 0: also 0 once a request found the
 *  link broken (OSTRILAN_LINK_BROKEN; later requests give
 *  OSTRILAN_NOT_CONNECTED until the next connect) or timed out. */
OSTRILAN_API int ostrilan_is_connected(const ostrilan_driver* driver);

/** Drops the driver's link without ending the service, and gives back the
 *  memory kept of freed answers; the driver can connect again. */
OSTRILAN_API ostrilan_result ostrilan_disconnect(ostrilan_driver* driver);

/** Asks the service to end. The request has no answer: OSTRILAN_OK once it
 *  is sent. The memory kept of freed answers is given back first. */
OSTRILAN_API ostrilan_result ostrilan_terminate(ostrilan_driver* driver);

/* ---- Requests answered by a status ---------------------------------- *
 * In every request a NULL `status` is allowed when the caller does not
 * want it. Texts are NUL-terminated; job names and data are sent as the
 * bytes they are, only the user message must be UTF-8. */

/** Adds a job. `data` may be NULL (empty). */
OSTRILAN_API ostrilan_result ostrilan_add_job(ostrilan_driver* driver, const char* name, const char* data,
                                              uint32_t parameter, int32_t* status);

/** Runs a job. */
OSTRILAN_API ostrilan_result ostrilan_do_job(ostrilan_driver* driver, const char* name, int32_t* status);

/** Deletes a job. */
OSTRILAN_API ostrilan_result ostrilan_delete_job(ostrilan_driver* driver, const char* name, int32_t* status);

/** Cancels the work in progress. */
OSTRILAN_API ostrilan_result ostrilan_cancel(ostrilan_driver* driver, int32_t* status);

/** Asks the service to show `utf8` to the user. Text that is not valid UTF-8
 *  gives OSTRILAN_INVALID_ARGUMENT and nothing is sent. */
OSTRILAN_API ostrilan_result ostrilan_show_message(ostrilan_driver* driver, const char* utf8, int32_t* status);

/* ---- Requests with an answer ----------------------------------------- *
 * The out pointer is set to NULL unless the result is OSTRILAN_OK with
 * status 0 (get_log: with any status). */

/** One entry of the job list. `name` is NUL-terminated and holds `name_size` bytes before it. */
typedef struct ostrilan_job {
    const char* name;        /**< the job's name; owned by the list */
    size_t name_size;        /**< bytes of `name` before its NUL (a name may hold NUL bytes) */
    uint32_t unsigned_value; /**< the service's unsigned value of the job (the simulated service: its parameter) */
    int32_t signed_value;    /**< the service's signed value of the job */
    int flag;                /**< the service's flag of the job, 0 or 1 (the simulated service: 1 holds results) */
} ostrilan_job;

/** The service's job list, as ostrilan_get_jobs hands it out. */
typedef struct ostrilan_job_list {
    size_t count;             /**< entries in `jobs` */
    const ostrilan_job* jobs; /**< the entries in the service's order; owned by the list (NULL when `count` is 0) */
} ostrilan_job_list;

/** The numeric measurement of one angle. The library carries the values
 *  unchanged; their meaning and units are the service's. */
typedef struct ostrilan_measurement {
    int32_t angle;      /**< the angle this measurement belongs to, as the service numbers it */
    int64_t integer64;  /**< the service's 64-bit value of the measurement */
    int32_t integer32;  /**< the service's 32-bit value of the measurement */
    float spectrum[31]; /**< the 31 spectral values, index 0 first as the service sends them */
    float value1;       /**< the first of three separate values after the spectrum */
    float value2;       /**< the second of them */
    float value3;       /**< the third of them */
} ostrilan_measurement;

/** The image of one angle: two byte blocks and their seven closing values. */
typedef struct ostrilan_image {
    int32_t angle;         /**< the angle this image belongs to, as the service numbers it */
    const uint8_t* bytes1; /**< the first byte block; owned by the measurements (NULL when empty) */
    size_t bytes1_size;    /**< bytes in `bytes1` */
    const uint8_t* bytes2; /**< the second byte block; owned by the measurements (NULL when empty) */
    size_t bytes2_size;    /**< bytes in `bytes2` */
    double info[7];        /**< the closing values (the simulated service: width, height in pixels, angle) */
} ostrilan_image;

/** A measurement result; both arrays in ascending angle. An angle may have a
 *  measurement, an image, both or neither. */
typedef struct ostrilan_measurements {
    size_t measurement_count;                 /**< entries in `measurements` */
    const ostrilan_measurement* measurements; /**< the numeric measurements; owned by this record */
    size_t image_count;                       /**< entries in `images` */
    const ostrilan_image* images;             /**< the images; owned by this record */
} ostrilan_measurements;

/** The service's job list; free it with ostrilan_job_list_free. */
OSTRILAN_API ostrilan_result ostrilan_get_jobs(ostrilan_driver* driver, ostrilan_job_list** jobs, int32_t* status);

/** A job's measurements; free them with ostrilan_measurements_free. */
OSTRILAN_API ostrilan_result ostrilan_get_measure(ostrilan_driver* driver, const char* name,
                                                  ostrilan_measurements** measurements, int32_t* status);

/** One sample of a job's measurements; free them with ostrilan_measurements_free. */
OSTRILAN_API ostrilan_result ostrilan_get_sample(ostrilan_driver* driver, const char* name, int32_t index,
                                                 ostrilan_measurements** measurements, int32_t* status);

/** The service's log, NUL-terminated, `*size` bytes before the NUL (`size` may
 *  be NULL); free it with ostrilan_string_free. */
OSTRILAN_API ostrilan_result ostrilan_get_log(ostrilan_driver* driver, char** text, size_t* size, int32_t* status);

/* Freeing an answer while its driver holds a link gives its memory back to
 * the driver, which receives its next answer of that kind there, in memory
 * already in use instead of fresh pages: a driver keeps the storage of the
 * job list freed last, and the image blocks (those of 64 KiB and more, at
 * most 32) of the measurements freed last. ostrilan_disconnect,
 * ostrilan_terminate, a new connect and ostrilan_driver_free give it back;
 * an answer freed while its driver holds no link, or after the driver was
 * freed, is freed at once. Each free function may be called on any thread. */

/** Frees a job list that ostrilan_get_jobs handed out, its names included; NULL is allowed. */
OSTRILAN_API void ostrilan_job_list_free(ostrilan_job_list* jobs);
/** Frees measurements that ostrilan_get_measure or ostrilan_get_sample handed out, their blocks included; NULL is
 *  allowed. */
OSTRILAN_API void ostrilan_measurements_free(ostrilan_measurements* measurements);
/** Frees a text that ostrilan_get_log handed out; NULL is allowed. */
OSTRILAN_API void ostrilan_string_free(char* text);

/* ---- Reports --------------------------------------------------------- */

/** The code of the one report the C interface makes itself: a connect
 *  found nobody listening and could not start the service program. The text
 *  names the path tried and the system's reason, e.g. `could not start the
 *  driver service "/home/me/OstrilanDriver.exe": No such file or directory`. */
#define OSTRILAN_REPORT_SERVICE_NOT_STARTED 16

/** Receives each failure report of the network library and of the C
 *  interface: `context` as installed, the code (2 to 16, see
 *  ostrilan_report_code_name) and a one-line text valid during the call.
 *  It runs on the thread that met the failure and must not call back into
 *  the library. */
typedef void (*ostrilan_report_fn)(void* context, int code, const char* text);

/** The name of a report code, as Hooks.h's Network::ErrorCode names it
 *  ("SendFailed" for 6; "ServiceNotStarted" for
 *  OSTRILAN_REPORT_SERVICE_NOT_STARTED), or NULL for a code the library never
 *  reports. */
OSTRILAN_API const char* ostrilan_report_code_name(int code);

/** Installs the process-wide report handler of the C interface; NULL: reports
 *  go nowhere. When it returns, no call of the handler it replaced is under
 *  way any more, so that handler's context may be freed. */
OSTRILAN_API void ostrilan_set_report_handler(ostrilan_report_fn handler, void* context);

#ifdef __cplusplus
}
#endif

#endif /* OSTRILAN_H */
