"""A service that the package starts outlives an interrupt of the application
that started it: a Ctrl-C at the terminal signals the application's process
group, and the service is no member of it."""

import os
import signal
import subprocess
import sys

import pytest

import ostrilan
from conftest import wait_until_port_free

APPLICATION = """
import sys, time
import ostrilan
driver = ostrilan.Driver(sys.argv[1])
driver.connect()
print("linked", flush=True)
time.sleep(60)
"""


@pytest.mark.skipif(sys.platform == "win32", reason="process groups and SIGINT are POSIX")
def test_interrupting_the_application_leaves_its_service_running(service_program):
    wait_until_port_free()
    # A session of its own, so that the interrupt reaches the application's
    # group as a terminal's would, and not pytest's.
    application = subprocess.Popen(
        [sys.executable, "-c", APPLICATION, service_program],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
        start_new_session=True,
    )
    try:
        assert application.stdout.readline() == "linked\n"
        os.killpg(application.pid, signal.SIGINT)
        assert application.wait(30) != 0  # ended by KeyboardInterrupt
    finally:
        if application.poll() is None:
            application.kill()
        application.stdout.close()
    # Linked only if the service still listens: this program cannot be started.
    with ostrilan.Driver("./no such program") as driver:
        driver.terminate()
    wait_until_port_free()
