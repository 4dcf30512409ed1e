"""Fixtures of the package's tests.

OSTRILAN_LIBRARY names the library to test and OSTRILAN_SERVICE the
simulated service that the tests start through it. Port 8889 is the
protocol's: the tests expect nobody else to use it while they run, and
leave nothing listening there.
"""

import os
import signal
import socket
import subprocess
import sys
import struct
import threading
import time

import pytest

import ostrilan
from ostrilan import _capi

PORT = 8889
HEADER = struct.Struct("<I4xQ")  # payload size, 4 bytes of zeros, message type
CONNECT = 1


def port_is_free():
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        # With SO_REUSEADDR the bind fails only while someone listens there.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        probe.bind(("127.0.0.1", PORT))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def wait_until_port_free(seconds=15.0):
    deadline = time.monotonic() + seconds
    while not port_is_free():
        if time.monotonic() > deadline:
            pytest.fail(f"something still listens on 127.0.0.1:{PORT}")
        time.sleep(0.05)


@pytest.fixture(scope="session")
def library():
    """The loaded library; the tests that need it are skipped when none was named or found."""
    try:
        return _capi.lib()
    except OSError as error:
        if os.environ.get("OSTRILAN_LIBRARY"):
            raise
        pytest.skip(f"no OstrilanDriverAPI library (set OSTRILAN_LIBRARY): {error}")


@pytest.fixture(scope="session")
def service_program(library):
    program = os.environ.get("OSTRILAN_SERVICE")
    if not program:
        pytest.skip("set OSTRILAN_SERVICE to the simulated service's program")
    return program


def read_frame(link):
    """One frame from the library: (type, payload)."""
    header = _read_exactly(link, HEADER.size)
    size, message_type = HEADER.unpack(header)
    return message_type, _read_exactly(link, size)


def _read_exactly(link, count):
    data = b""
    while len(data) < count:
        chunk = link.recv(count - len(data))
        if not chunk:
            raise ConnectionError("the library closed the link")
        data += chunk
    return data


def send_frame(link, message_type, payload):
    link.sendall(HEADER.pack(len(payload), message_type) + payload)


class ScriptedPeer:
    """Listens on 127.0.0.1:8889 in place of the service and runs `script(link)`
    on the first connection; whatever the script raises is raised again by stop()."""

    def __init__(self, script):
        self._script = script
        self._error = None
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", PORT))
        self._listener.listen(1)
        self._listener.settimeout(20)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        try:
            link, _ = self._listener.accept()
            with link:
                link.settimeout(20)
                self._script(link)
        except BaseException as error:  # handed to the test by stop()
            self._error = error

    def stop(self):
        self._thread.join(30)
        self._listener.close()
        assert not self._thread.is_alive(), "the scripted peer never finished"
        if self._error is not None:
            raise self._error


@pytest.fixture
def peer(library):
    """Starts a ScriptedPeer: peer(script). It is stopped, and the port freed, after the test."""
    wait_until_port_free()
    started = []

    def start(script):
        started.append(ScriptedPeer(script))
        return started[-1]

    yield start
    for one in started:
        one.stop()


@pytest.fixture(scope="module")
def service(service_program):
    """The simulated service, started by the library from OSTRILAN_SERVICE for
    the tests of one module and terminated after them."""
    wait_until_port_free()
    with ostrilan.Driver(service_program) as first:
        assert first.connected
    yield service_program
    with ostrilan.Driver(service_program) as last:
        last.terminate()
    wait_until_port_free()


@pytest.fixture
def driver(service):
    with ostrilan.Driver(service) as linked:
        yield linked


@pytest.fixture
def job_name(request):
    """A job name of the test's own: the service's job list outlives each test."""
    return "job-" + request.node.name


# Run in a fresh interpreter, which takes SIGINT as a user's program does.
# It reports each step on a line of its own: the CLOCK_MONOTONIC time the
# interrupt arrived in Python, what the same driver says afterwards. For a
# do_job, the job is added with `data`; `answer_wait` bounds the wait for the
# do_job's answer after the Cancel.
INTERRUPTED_SCRIPT = r"""
import sys, time, ostrilan, ostrilan.driver
service, job, request, data, answer_wait = sys.argv[1:]
ostrilan.driver.ANSWER_AFTER_CANCEL_S = float(answer_wait)
driver = ostrilan.Driver(service)
driver.connect()
if request == "do_job":
    driver.add_job(job, data)
print("waiting", flush=True)
try:
    driver.do_job(job) if request == "do_job" else driver.jobs()
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
print("connected", driver.connected, flush=True)
if driver.connected:
    print("jobs", [tuple(j) for j in driver.jobs() if j.name == job], flush=True)
"""


def interrupt_script(service, job_name, request, wait_until, data="", answer_wait=5.0):
    """Runs the script, sends SIGINT once `wait_until()` returns, and gives
    (seconds from the signal to the KeyboardInterrupt, the lines that follow)."""
    script = subprocess.Popen(
        [sys.executable, "-c", INTERRUPTED_SCRIPT, service, job_name, request, data, str(answer_wait)],
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        assert script.stdout.readline().strip() == "waiting"
        wait_until()
        sent = time.monotonic()
        script.send_signal(signal.SIGINT)
        output, _ = script.communicate(timeout=30)
    finally:
        script.kill()
        script.wait()
    lines = output.splitlines()
    assert lines and lines[0].startswith("interrupted"), output
    return float(lines[0].split()[1]) - sent, lines[1:]
