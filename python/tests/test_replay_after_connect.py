"""A recording that starts after connect, as a script records "the
interesting part", replayed by the same script: the replaying service
answers the connect that the recording lacks with status 0, and every
request after it with its recorded answer."""

import subprocess
import time

import ostrilan
from conftest import port_is_free, wait_until_port_free


def late_session(service_program, path):
    """Connects, then records; what the session got, answer by answer."""
    with ostrilan.Driver(service_program) as driver:
        driver.start_recording(path)
        driver.add_job("late", "samples=2")
        driver.do_job("late")
        jobs = driver.jobs()
        measured = driver.measure("late")
        seen = [
            jobs,
            measured.integer64.tolist(),
            measured.spectra.tolist(),
            sorted(measured.images),
            driver.log(),
        ]
        driver.stop_recording()
        driver.terminate()
    return seen


def test_a_recording_started_after_connect_replays_with_the_same_answers(service_program, tmp_path):
    wait_until_port_free()
    recorded = late_session(service_program, tmp_path / "late.pcap")
    wait_until_port_free()

    # The replaying service is started by hand, as the library starts a
    # service only when nobody listens; misses close the link (the default).
    replay = subprocess.Popen(
        [service_program, "--replay", str(tmp_path / "late.pcap")],
        cwd=tmp_path,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        deadline = time.monotonic() + 20
        while port_is_free():
            assert replay.poll() is None, replay.stderr.read()
            assert time.monotonic() < deadline, "the replaying service never listened"
            time.sleep(0.05)
        replayed = late_session(service_program, tmp_path / "again.pcap")
        replay.wait(20)  # ended by the session's terminate
    finally:
        if replay.poll() is None:
            replay.kill()
            replay.wait()
        diagnostics = replay.stderr.read()
    assert replayed == recorded
    assert "replaying" in diagnostics and "closing its link" not in diagnostics, diagnostics

