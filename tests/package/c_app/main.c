/* An application in C99 built against the installed package: it includes
 * the C interface only and calls what the library exports. Without
 * arguments it checks the version and the calls that need no service; given
 * "session" (and run from a directory holding OstrilanDriver.exe) it also
 * runs a whole session against the service that its connect starts, and
 * waits until that service has ended after the terminate request.
 *
 * Standard C only, so that the same source runs on Linux and under wine. */
#include <OstrilanDriverAPI/ostrilan.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

/* Longer than any short-string buffer, so that the name travels through
 * the library's heap copies in every direction. */
#define JOB "c-application-job-with-a-name-longer-than-forty-bytes"
#define JOB_PARAMETER 5u
/* "Messung fertig: Grüße" in UTF-8; the literal is split so that the "e"
 * is not read as a hex digit of the escape before it. */
#define MESSAGE                          \
    "Messung fertig: Gr\xC3\xBC\xC3\x9F" \
    "e"
#define UNSET_STATUS (-12345)

static int check(int ok, const char* step, const char* detail) {
    printf("%-24s %s%s%s\n", step, ok ? "ok" : "FAILED", detail[0] != '\0' ? ": " : "", detail);
    return ok;
}

/* A call that should have been answered with status 0. The status is read
 * through its address, since the order in which a call's arguments are
 * evaluated is unspecified, and is unset again, so that the next request is
 * seen to write it. */
static int answered(ostrilan_result result, int32_t* status, const char* step) {
    char detail[160];
    const int ok = result == OSTRILAN_OK && *status == 0;
    detail[0] = '\0';
    if (result != OSTRILAN_OK) {
        sprintf(detail, "%.120s", ostrilan_result_text(result));
    } else if (*status != 0) {
        sprintf(detail, "status %ld", (long)*status);
    }
    *status = UNSET_STATUS;
    return check(ok, step, detail);
}

/* The library's reports go to standard error, which the package test shows
 * only when a step failed. */
static void report(void* context, int code, const char* text) {
    (void)context;
    fprintf(stderr, "report %d: %s\n", code, text);
}

static int check_version(void) {
    char expected[64];
    int major = -1;
    int minor = -1;
    int patch = -1;
    sprintf(expected, "%d.%d.%d", OSTRILAN_VERSION_MAJOR, OSTRILAN_VERSION_MINOR, OSTRILAN_VERSION_PATCH);
    ostrilan_version_numbers(&major, &minor, &patch);
    return check(strcmp(ostrilan_version(), expected) == 0 && strcmp(OSTRILAN_VERSION_STRING, expected) == 0 &&
                     OSTRILAN_MAKE_VERSION(major, minor, patch) == OSTRILAN_VERSION,
                 "ostrilan_version", ostrilan_version());
}

/* What needs no service: a driver without a link and NULL arguments. */
static int check_unlinked(void) {
    ostrilan_driver* driver = ostrilan_driver_new();
    ostrilan_measurements placeholder;
    ostrilan_measurements* measure = &placeholder;
    int32_t status = UNSET_STATUS;
    int ok = check(driver != NULL, "ostrilan_driver_new", "");
    if (!ok) return 0;
    ok = check(ostrilan_is_connected(driver) == 0 && ostrilan_is_connected(NULL) == 0, "unlinked: is_connected", "");
    ok = check(ostrilan_do_job(driver, JOB, &status) == OSTRILAN_NOT_CONNECTED && status == UNSET_STATUS,
               "unlinked: do_job", "") &&
         ok;
    ok = check(ostrilan_get_measure(driver, JOB, &measure, &status) == OSTRILAN_NOT_CONNECTED && measure == NULL,
               "unlinked: get_measure", "") &&
         ok;
    ok = check(ostrilan_terminate(driver) == OSTRILAN_NOT_CONNECTED, "unlinked: terminate", "") && ok;
    ok = check(ostrilan_get_log(driver, NULL, NULL, NULL) == OSTRILAN_INVALID_ARGUMENT &&
                   ostrilan_connect(NULL, NULL) == OSTRILAN_INVALID_ARGUMENT,
               "NULL arguments", "") &&
         ok;
    ok = check(strcmp(ostrilan_result_text((ostrilan_result)99), "unknown result") == 0, "ostrilan_result_text", "") &&
         ok;
    ostrilan_driver_free(driver);
    return ok;
}

static int ascending(const ostrilan_measurements* m) {
    size_t i;
    for (i = 1; i < m->measurement_count; ++i)
        if (m->measurements[i - 1].angle >= m->measurements[i].angle) return 0;
    for (i = 1; i < m->image_count; ++i)
        if (m->images[i - 1].angle >= m->images[i].angle) return 0;
    return 1;
}

/* The simulated service's images name their width, height and angle in
 * their first three closing values; both byte blocks hold one byte a pixel. */
static int images_hold_their_bytes(const ostrilan_measurements* m) {
    size_t i;
    for (i = 0; i < m->image_count; ++i) {
        const ostrilan_image* image = &m->images[i];
        if (image->bytes1 == NULL || image->bytes2 == NULL || image->bytes1_size != image->bytes2_size ||
            (double)image->bytes1_size != image->info[0] * image->info[1] || image->info[2] != image->angle)
            return 0;
    }
    return 1;
}

static int check_jobs(ostrilan_driver* driver) {
    ostrilan_job_list* jobs = NULL;
    int32_t status = UNSET_STATUS;
    int ok = answered(ostrilan_get_jobs(driver, &jobs, &status), &status, "get_jobs");
    if (ok) {
        const ostrilan_job* job = jobs->count == 1 ? &jobs->jobs[0] : NULL;
        /* The service lists a job's parameter as its unsigned value and
         * flags a job that holds results. */
        ok = check(job != NULL && strcmp(job->name, JOB) == 0 && job->name_size == strlen(JOB) &&
                       job->unsigned_value == JOB_PARAMETER && job->flag == 1,
                   "get_jobs: the one job", job != NULL ? job->name : "not one job");
    }
    ostrilan_job_list_free(jobs);
    return ok;
}

static int check_measurements(ostrilan_driver* driver) {
    ostrilan_measurements* measure = NULL;
    ostrilan_measurements* sample = NULL;
    int32_t status = UNSET_STATUS;
    int ok = answered(ostrilan_get_measure(driver, JOB, &measure, &status), &status, "get_measure");
    ok = ok && check(measure->measurement_count > 0 && measure->image_count > 0 && ascending(measure) &&
                         images_hold_their_bytes(measure),
                     "get_measure: answer", "");
    ok = ok && answered(ostrilan_get_sample(driver, JOB, 1, &sample, &status), &status, "get_sample 1");
    ok = ok &&
         check(sample->measurement_count == measure->measurement_count && sample->image_count == measure->image_count &&
                   ascending(sample) && images_hold_their_bytes(sample),
               "get_sample 1: answer", "");
    ostrilan_measurements_free(sample);
    ostrilan_measurements_free(measure);
    return ok;
}

static int check_messages(ostrilan_driver* driver) {
    int32_t status = UNSET_STATUS;
    ostrilan_result result;
    int ok = answered(ostrilan_show_message(driver, MESSAGE, &status), &status, "show_message UTF-8");
    result = ostrilan_show_message(driver, "\xC3\x28", &status);
    ok = check(result == OSTRILAN_INVALID_ARGUMENT && status == UNSET_STATUS, "show_message not UTF-8",
               ostrilan_result_text(result)) &&
         ok;
    return ok;
}

/* The log holds the job's and the message's lines, the message as sent. */
static int check_log(ostrilan_driver* driver) {
    char* text = NULL;
    size_t size = 0;
    int32_t status = UNSET_STATUS;
    int ok = answered(ostrilan_get_log(driver, &text, &size, &status), &status, "get_log");
    ok = ok && check(size == strlen(text) && strstr(text, JOB) != NULL && strstr(text, MESSAGE) != NULL,
                     "get_log: job and message", "");
    ostrilan_string_free(text);
    return ok;
}

/* Requests the service refuses are answered: OSTRILAN_OK with its status,
 * and no answer handed out. */
static int check_refusals(ostrilan_driver* driver) {
    ostrilan_measurements placeholder;
    ostrilan_measurements* measure = &placeholder;
    int32_t status = 0;
    ostrilan_result result = ostrilan_do_job(driver, "no-such-job", &status);
    int ok = check(result == OSTRILAN_OK && status != 0, "refused: do_job", ostrilan_result_text(result));
    status = 0;
    result = ostrilan_get_measure(driver, "no-such-job", &measure, &status);
    ok = check(result == OSTRILAN_OK && status != 0 && measure == NULL, "refused: get_measure",
               ostrilan_result_text(result)) &&
         ok;
    if (measure != &placeholder) ostrilan_measurements_free(measure);
    return ok;
}

static int run_requests(ostrilan_driver* driver) {
    int32_t status = UNSET_STATUS;
    int ok = answered(ostrilan_connect(driver, &status), &status, "connect");
    ok = ok && check(ostrilan_is_connected(driver) == 1, "is_connected", "");
    ok = ok && answered(ostrilan_add_job(driver, JOB, "samples=2", JOB_PARAMETER, &status), &status, "add_job");
    ok = ok && answered(ostrilan_do_job(driver, JOB, &status), &status, "do_job");
    ok = ok && check_jobs(driver);
    ok = ok && check_measurements(driver);
    ok = ok && check_messages(driver);
    ok = ok && check_log(driver);
    ok = ok && check_refusals(driver);
    ok = ok && answered(ostrilan_delete_job(driver, JOB, &status), &status, "delete_job");
    return ok;
}

/* Spins for about `seconds`: standard C has no sleep. clock() counts the
 * process's time on some systems and wall time on others; spinning advances
 * both. */
static void pause_for(double seconds) {
    const clock_t start = clock();
    while ((double)(clock() - start) < seconds * CLOCKS_PER_SEC) {
    }
}

/* With a service program that does not exist, connect says
 * OSTRILAN_NOT_CONNECTED only once nobody listens any more. A service that
 * is still ending may take the link and close it unanswered
 * (OSTRILAN_LINK_BROKEN): it is asked again. */
static int service_ended(void) {
    ostrilan_driver* probe = ostrilan_driver_new();
    int ended = 0;
    int attempt;
    if (probe == NULL || ostrilan_set_service_path(probe, "no-such-directory/OstrilanDriver.exe") != OSTRILAN_OK) {
        ostrilan_driver_free(probe);
        return 0;
    }
    for (attempt = 0; attempt < 50 && !ended; ++attempt) {
        const ostrilan_result result = ostrilan_connect(probe, NULL);
        if (result == OSTRILAN_NOT_CONNECTED) {
            ended = 1;
        } else {
            ostrilan_disconnect(probe);
            pause_for(0.1);
        }
    }
    ostrilan_driver_free(probe);
    return ended;
}

static int run_session(void) {
    ostrilan_driver* driver = ostrilan_driver_new();
    int ok = check(driver != NULL, "ostrilan_driver_new", "");
    ok = ok && run_requests(driver);
    /* Also after a failed step: leave no service behind. */
    if (ostrilan_is_connected(driver)) ok = check(ostrilan_terminate(driver) == OSTRILAN_OK, "terminate", "") && ok;
    ostrilan_driver_free(driver);
    return check(service_ended(), "service ended", "") && ok;
}

int main(int argc, char** argv) {
    int ok;
    ostrilan_set_report_handler(report, NULL);
    ok = check_version();
    ok = check_unlinked() && ok;
    if (ok && argc > 1 && strcmp(argv[1], "session") == 0) ok = run_session();
    ostrilan_driver_free(NULL);
    ostrilan_job_list_free(NULL);
    ostrilan_measurements_free(NULL);
    ostrilan_string_free(NULL);
    ostrilan_set_report_handler(NULL, NULL);
    if (!ok) return 1;
    puts("c application ran");
    return 0;
}
