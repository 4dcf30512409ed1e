"""Links that fail: no driver or no service, and a scripted peer in the
service's place that answers wrongly or not at all."""

import asyncio
import errno
import logging
import os
import struct
import sys
import threading
import time

import pytest

import ostrilan
import ostrilan.aio
from conftest import CONNECT, interrupt_script, read_frame, send_frame, wait_until_port_free

CANCEL = 10


def answer_connect(status=0):
    def script(link):
        message_type, _ = read_frame(link)
        assert message_type == CONNECT
        send_frame(link, CONNECT, struct.pack("<i", status))

    return script


def close_after_connect_request(link):
    read_frame(link)


def short_connect_answer(link):
    read_frame(link)
    send_frame(link, CONNECT, b"\x00\x00")


CONNECT_FAULTS = {
    "closed before the answer": (close_after_connect_request, ostrilan.LinkBrokenError),
    "answer cut short": (short_connect_answer, ostrilan.MalformedAnswerError),
}


@pytest.mark.parametrize("script, error", CONNECT_FAULTS.values(), ids=CONNECT_FAULTS.keys())
def test_connect_fault(peer, script, error):
    started = peer(script)
    driver = ostrilan.Driver("./no such program")
    with pytest.raises(error) as raised:
        driver.connect()
    started.stop()
    assert raised.value.request == "connect" and raised.value.result == error.result
    assert ostrilan._capi.result_text(error.result) in str(raised.value)
    assert not driver.connected


def test_report_handler_until_removed(peer):
    def script(link):
        read_frame(link)
        send_frame(link, 99, b"\0" * 4)  # a type the library does not know: reported, skipped
        send_frame(link, CONNECT, struct.pack("<i", 0))
        read_frame(link)
        send_frame(link, 98, b"\0" * 4)
        send_frame(link, CANCEL, struct.pack("<i", 0))

    reports = []
    ostrilan.set_report_handler(lambda code, text: reports.append((code, text)))
    try:
        try:
            started = peer(script)
            driver = ostrilan.Driver("./no such program")
            driver.connect()
        finally:
            ostrilan.set_report_handler(None)
        assert len(reports) == 1
        code, text = reports[0]
        assert 2 <= code <= 14 and "type 99" in text
        driver.cancel()
        started.stop()
        assert len(reports) == 1
        driver.close()
    finally:
        ostrilan.set_report_handler(ostrilan.log_report)


def test_connect_refused_by_status(peer):
    peer(answer_connect(status=9))
    driver = ostrilan.Driver("./no such program")
    with pytest.raises(ostrilan.ServiceError) as raised:
        driver.connect()
    assert raised.value.status == 9 and raised.value.request == "connect"
    driver.close()


# Every request, with the message type it goes out as.
REQUESTS = {
    "add_job": (lambda d: d.add_job("job", "data", 1), 8),
    "do_job": (lambda d: d.do_job("job"), 9),
    "delete_job": (lambda d: d.delete_job("job"), 4),
    "jobs": (lambda d: d.jobs(), 2),
    "cancel": (lambda d: d.cancel(), CANCEL),
    "measure": (lambda d: d.measure("job"), 5),
    "sample": (lambda d: d.sample("job", 0), 6),
    "log": (lambda d: d.log(), 12),
    "show_message": (lambda d: d.show_message("text"), 11),
}


def answer_request_with(payload):
    """Answers the connect, then the next request with `payload` under the
    request's type (None: closes instead); the request's type is the result."""
    seen = []

    def script(link):
        answer_connect()(link)
        message_type, _ = read_frame(link)
        seen.append(message_type)
        if payload is not None:
            send_frame(link, message_type, payload)

    return script, seen


@pytest.mark.parametrize("request_, message_type", REQUESTS.values(), ids=REQUESTS.keys())
@pytest.mark.parametrize(
    "payload, error",
    [(None, ostrilan.LinkBrokenError), (b"\x00\x00", ostrilan.MalformedAnswerError)],
    ids=["link closed", "answer cut short"],
)
def test_request_fault(peer, request_, message_type, payload, error):
    script, seen = answer_request_with(payload)
    started = peer(script)
    with ostrilan.Driver("./no such program") as driver:
        with pytest.raises(error) as raised:
            request_(driver)
        # The library's own account of the failed call comes with it.
        assert raised.value.detail.startswith("ostrilan_")
        assert ostrilan._capi.result_text(error.result) in raised.value.detail
        # A broken link is no link any more; an unreadable answer leaves it.
        assert driver.connected == (error is not ostrilan.LinkBrokenError)
        if not driver.connected:
            with pytest.raises(ostrilan.NotConnectedError, match="the link broke"):
                request_(driver)
    started.stop()
    assert seen == [message_type]


@pytest.mark.parametrize(
    "request_", [call for call, _ in REQUESTS.values()] + [lambda d: d.terminate()], ids=[*REQUESTS, "terminate"]
)
def test_request_of_a_driver_never_connected(library, request_):
    driver = ostrilan.Driver()
    with pytest.raises(ostrilan.NotConnectedError):
        request_(driver)
    assert "not connected" in repr(driver)


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX reasons")
@pytest.mark.parametrize(
    "program, reason",
    [(None, errno.ENOENT), ("text, not a program\n", errno.EACCES)],
    ids=["missing", "not executable"],
)
def test_connect_without_service_or_program(library, tmp_path, program, reason):
    wait_until_port_free()
    path = tmp_path / "OstrilanDriver.exe"
    if program is not None:
        path.write_text(program)
    driver = ostrilan.Driver(path)
    with pytest.raises(ostrilan.NotConnectedError) as raised:
        driver.connect()
    # The message names the program tried and the system's reason.
    message = str(raised.value)
    assert message.startswith(f"connect: {ostrilan._capi.result_text(ostrilan._capi.NOT_CONNECTED)}")
    assert f'"{path}": {os.strerror(reason)}' in message
    assert not driver.connected
    driver.close()
    driver.close()  # a second close does nothing
    with pytest.raises(ostrilan.NotConnectedError, match="closed"):
        driver.connect()


def test_a_silent_service_times_out_and_drops_the_link(peer):
    """With a timeout a request that gets no answer raises TimeoutError (also
    the builtin) within the limit; the link is dropped, so the late answer is
    never taken for the next request."""
    answered_late = threading.Event()

    def silent_after_connect(link):
        answer_connect()(link)
        message_type, _ = read_frame(link)
        assert message_type == CANCEL
        answered_late.wait(10)
        send_frame(link, CANCEL, struct.pack("<i", 5))  # too late
        assert link.recv(1) == b"", "the timed-out link stays open"

    started = peer(silent_after_connect)
    records = []
    handler = logging.Handler()
    handler.emit = records.append
    logging.getLogger("ostrilan").addHandler(handler)
    with ostrilan.Driver(timeout=0.3) as driver:
        assert driver.timeout == 0.3
        begun = time.monotonic()
        with pytest.raises(TimeoutError) as raised:
            driver.cancel()
        waited = time.monotonic() - begun
        answered_late.set()
        assert isinstance(raised.value, ostrilan.TimeoutError)
        # The limit is kept on a millisecond clock: it may end a fraction early.
        assert 0.3 - 0.005 <= waited < 0.3 + 1.5
        assert not driver.connected
        with pytest.raises(ostrilan.NotConnectedError):
            driver.cancel()
    started.stop()
    logging.getLogger("ostrilan").removeHandler(handler)
    # The time-out's report went to the package's logger, by default.
    assert [(r.levelno, r.report_code, r.report_name) for r in records] == [(logging.WARNING, 15, "RequestTimedOut")]


@pytest.mark.parametrize("timeout", [-1, "1", True, 5e6])
def test_a_timeout_that_is_no_time_limit_is_refused(library, timeout):
    driver = ostrilan.Driver()
    with pytest.raises((TypeError, ValueError)):
        driver.timeout = timeout
    assert driver.timeout is None
    driver.close()


def silent_on_jobs_until(answer_now, asked):
    """Answers the connect, sets `asked` once the job list is asked for, and
    holds its answer back until `answer_now` is set; the link must then
    close, its late answer unread."""

    def script(link):
        read_frame(link)
        send_frame(link, CONNECT, struct.pack("<i", 0))
        message_type, _ = read_frame(link)
        assert message_type == 2
        asked.set()
        answer_now.wait(20)
        send_frame(link, message_type, struct.pack("<i", 0))
        assert link.recv(1) == b"", "the dropped link stays open"

    return script


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
def test_ctrl_c_in_another_request_drops_the_link(peer):
    """A request that the service never answers: the interrupt comes at
    once, the driver is no longer connected, and the late answer is never
    taken; the old link closes once it has come."""
    answer_now, asked = threading.Event(), threading.Event()
    started = peer(silent_on_jobs_until(answer_now, asked))
    # The interrupt comes once the request is on its way, not before.
    waited, lines = interrupt_script("./no such program", "job", "jobs", lambda: asked.wait(20))
    answer_now.set()
    started.stop()
    assert waited < 0.5
    assert lines == ["connected False"]


def test_a_cancelled_asyncio_request_drops_the_link(peer):
    """The same for a task awaiting the job list: cancelled, it ends at
    once, and the driver is no longer connected."""
    answer_now, asked = threading.Event(), threading.Event()
    started = peer(silent_on_jobs_until(answer_now, asked))

    async def main():
        async with ostrilan.aio.AsyncDriver("./no such program") as driver:
            task = asyncio.create_task(driver.jobs())
            while not asked.is_set():
                await asyncio.sleep(0.01)
            task.cancel()
            begun = time.monotonic()
            with pytest.raises(asyncio.CancelledError):
                await task
            ended = time.monotonic() - begun
            connected = await driver.is_connected()
            with pytest.raises(ostrilan.NotConnectedError):
                await driver.jobs()
            return ended, connected

    ended, connected = asyncio.run(asyncio.wait_for(main(), 60))
    answer_now.set()
    started.stop()
    assert ended < 0.5 and connected is False
