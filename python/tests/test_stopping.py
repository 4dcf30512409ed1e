"""Stopping a measurement: Ctrl-C in a script waiting in do_job (or in any
other request), cancel_running() from a second thread, and Ctrl-C during
`ostrilan run`. Each measurement is a job of delay-ms=60000, stopped after a
second; the service's log must say that it was cancelled, and the job list
that the run did not count."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import ostrilan
from conftest import interrupt_script

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")

LONG = "delay-ms=60000"
# The behaviour under test is a time limit: an interrupt is taken this soon.
WITHIN_S = 0.5


def wait_for_log(driver, line, seconds=20.0):
    deadline = time.monotonic() + seconds
    while line not in driver.log():
        assert time.monotonic() < deadline, f"the service's log never said: {line}"
        time.sleep(0.02)


def check_cancelled(driver, job_name):
    """The service cancelled the run, and did not count it."""
    wait_for_log(driver, f'measurement of job "{job_name}" cancelled')
    (job,) = [job for job in driver.jobs() if job.name == job_name]
    assert job.signed_value == 0 and not job.flag


def test_ctrl_c_in_do_job_cancels_the_measurement(driver, service, job_name):
    def one_second_into_the_measurement():
        wait_for_log(driver, f'measuring job "{job_name}"')
        time.sleep(1)

    waited, lines = interrupt_script(service, job_name, "do_job", one_second_into_the_measurement, LONG)
    assert waited < WITHIN_S
    # The link stayed in step: the same driver is connected and lists the job.
    assert lines == ["connected True", f"jobs [('{job_name}', 0, 0, False)]"]
    check_cancelled(driver, job_name)


def test_ctrl_c_in_do_job_drops_the_link_when_the_answer_does_not_come(driver, service, job_name):
    """The service cancels, but never answers the do_job (the job's own
    fault): after the bounded wait for that answer the link is dropped."""
    answer_wait = 0.3

    def measuring():
        wait_for_log(driver, f'measuring job "{job_name}"')

    data = LONG + " fault=do-job:silent"
    waited, lines = interrupt_script(service, job_name, "do_job", measuring, data, answer_wait)
    assert answer_wait <= waited < answer_wait + WITHIN_S
    assert lines == ["connected False"]
    check_cancelled(driver, job_name)


def test_cancel_running_from_a_second_thread(driver, service, job_name):
    driver.add_job(job_name, LONG)
    with ostrilan.Driver(service) as observer:

        def cancel_a_second_in():
            wait_for_log(observer, f'measuring job "{job_name}"')
            time.sleep(1)
            driver.cancel_running()
            cancelled.append(time.monotonic())

        cancelled = []
        canceller = threading.Thread(target=cancel_a_second_in)
        canceller.start()
        with pytest.raises(ostrilan.ServiceError) as raised:
            driver.do_job(job_name)
        ended = time.monotonic()
        canceller.join(20)
        assert raised.value.status == 6  # the simulated service's StatusCancelled
        assert cancelled and ended - cancelled[0] < WITHIN_S
        check_cancelled(driver, job_name)
        # With nothing measured, the service's status says so.
        with pytest.raises(ostrilan.ServiceError) as raised:
            driver.cancel_running()
        assert raised.value.status == 7


def test_cancel_running_of_a_closed_driver(library):
    driver = ostrilan.Driver()
    driver.close()
    with pytest.raises(ostrilan.NotConnectedError):
        driver.cancel_running()


def test_ctrl_c_in_ostrilan_run(driver, job_name, tmp_path):
    cli = os.environ.get("OSTRILAN_CLI")
    if not cli:
        pytest.skip("set OSTRILAN_CLI to the ostrilan program")
    driver.add_job(job_name, LONG)
    # From a folder without the service: the CLI links to the running one.
    run = subprocess.Popen([cli, "run", job_name], cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for_log(driver, f'measuring job "{job_name}"')
        time.sleep(1)
        run.send_signal(signal.SIGINT)
        out, err = run.communicate(timeout=20)
    finally:
        run.kill()
        run.wait()
    assert run.returncode == 130, (out, err)
    assert "cancelled" in err, err
    check_cancelled(driver, job_name)
