/* A whole session through the C interface: link to the driver service
 * (starting "OstrilanDriver.exe" from the current directory when nobody
 * answers on 127.0.0.1:8889), add a job, run it, list the jobs, fetch its
 * measurements, read the log, show a message and ask the service to end. */
#include <OstrilanDriverAPI/ostrilan.h>

#include <stdio.h>

/* Prints the step and says whether it succeeded: the call came back
 * OSTRILAN_OK and the service's status is 0. The status is passed by address,
 * so that it is read after the call has written it. */
static int Check(const char* step, ostrilan_result result, const int32_t* statusOfCall) {
    const int32_t status = *statusOfCall;
    if (result != OSTRILAN_OK) {
        fprintf(stderr, "c_session: %s: %s\n", step, ostrilan_result_text(result));
        return 0;
    }
    if (status != 0) {
        fprintf(stderr, "c_session: %s: the service answered with status %d\n", step, (int)status);
        return 0;
    }
    printf("%-12s ok\n", step);
    return 1;
}

static void PrintReport(void* context, int code, const char* text) {
    (void)context;
    fprintf(stderr, "c_session: network report %d: %s\n", code, text);
}

static int RunSession(ostrilan_driver* driver) {
    const char* job = "c-session";
    int32_t status = -1;
    ostrilan_job_list* jobs = NULL;
    ostrilan_measurements* measurements = NULL;
    char* log = NULL;
    size_t size = 0;
    size_t i;

    if (!Check("connect", ostrilan_connect(driver, &status), &status)) return 0;
    if (!Check("add job", ostrilan_add_job(driver, job, "samples=2", 1, &status), &status)) return 0;
    if (!Check("do job", ostrilan_do_job(driver, job, &status), &status)) return 0;

    if (!Check("get jobs", ostrilan_get_jobs(driver, &jobs, &status), &status)) return 0;
    for (i = 0; i < jobs->count; ++i)
        printf("  job %s (parameter %u, runs %d)\n", jobs->jobs[i].name, (unsigned)jobs->jobs[i].unsigned_value,
               (int)jobs->jobs[i].signed_value);
    ostrilan_job_list_free(jobs);

    if (!Check("get measure", ostrilan_get_measure(driver, job, &measurements, &status), &status)) return 0;
    for (i = 0; i < measurements->measurement_count; ++i)
        printf("  angle %d: first value %g\n", (int)measurements->measurements[i].angle,
               (double)measurements->measurements[i].spectrum[0]);
    printf("  %u images\n", (unsigned)measurements->image_count);
    ostrilan_measurements_free(measurements);

    if (!Check("get log", ostrilan_get_log(driver, &log, &size, &status), &status)) return 0;
    printf("  %u bytes of log\n", (unsigned)size);
    ostrilan_string_free(log);

    if (!Check("show message", ostrilan_show_message(driver, "Messung fertig \xE2\x9C\x93", &status), &status))
        return 0;
    return 1;
}

int main(void) {
    ostrilan_driver* driver;
    int ok;
    printf("OstrilanDriverAPI %s (headers %s)\n", ostrilan_version(), OSTRILAN_VERSION_STRING);
    ostrilan_set_report_handler(PrintReport, NULL);
    driver = ostrilan_driver_new();
    if (driver == NULL) return 1;
    ok = RunSession(driver);
    /* Also after a failed step: leave no service behind. */
    if (ostrilan_terminate(driver) == OSTRILAN_OK) printf("%-12s ok\n", "terminate");
    ostrilan_driver_free(driver);
    return ok ? 0 : 1;
}
