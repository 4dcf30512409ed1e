"""Driver: one link to the driver service, over the C interface."""

from __future__ import annotations

import ctypes
import os
import threading
from types import TracebackType
from typing import List, Optional, Type, TypeVar

from . import _arguments as arguments
from . import _capi
from . import _requests as requests
from ._link import Call, Link
from .errors import Error, NotConnectedError, OutOfMemoryError, from_result
from .records import Job, Measurements

T = TypeVar("T")

#: How long an interrupted do_job waits for its own answer after the Cancel
#: before it drops the link instead; the service answers a Cancel at once.
ANSWER_AFTER_CANCEL_S = 5.0
#: The time limit of the short link that carries a Cancel.
SIDE_LINK_TIMEOUT_MS = 5000
# How often a waiting main thread looks up: a signal's handler (Ctrl-C) runs
# between two looks also where a wait cannot be interrupted (Windows).
_WAIT_SLICE_S = 0.1
# A program that never exists: the link of a Cancel never starts a service.
_NO_PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "no service is started for a cancel")


class Driver:
    """A link to the driver service.

    Used as a context manager it connects on entry and frees the link on
    exit; the service keeps running unless terminate() was called. One
    driver serves one request at a time: calls from several threads wait
    for each other. cancel_running() ends a do_job that another thread
    waits for.

    `service_path` names the program started when nobody listens on
    127.0.0.1:8889; None means "OstrilanDriver.exe" in the current directory
    (ostrilan.simulator.path() is the simulated service that a wheel brings).

    `timeout` bounds every request, the connect handshake included, in
    seconds; None (the default) waits for each answer without a limit. A
    request that gets no answer in time raises ostrilan.TimeoutError and
    drops the link (a late answer would be taken for the next request's):
    later requests raise NotConnectedError until the next connect().

    `record` names a pcap file that receives every frame of the driver's
    links from the first connect on, handshake included (see
    start_recording).

    Ctrl-C: every call waits for the library on a thread of the driver's
    own, so KeyboardInterrupt comes within a fraction of a second. One that
    interrupts do_job cancels the measurement on the service first and
    takes do_job's own answer, so that the link stays usable; during any
    other request (or when that answer does not come within
    ANSWER_AFTER_CANCEL_S) the link is dropped, as after a time-out, and a
    recording ends with it.

    Raises OutOfMemoryError when the library has no memory for a driver,
    InvalidArgumentError for a service path or time limit it cannot take or
    a recording file that cannot be written, and OSError when the library
    cannot be found.
    """

    def __init__(
        self,
        service_path: Optional[arguments.Path] = None,
        timeout: Optional[float] = None,
        record: Optional[arguments.Path] = None,
    ) -> None:
        self._lib = _capi.lib()
        self._swap = threading.Lock()  # guards _link, which a dropped link replaces
        self._link: Optional[Link] = None
        self._service_path = os.fsdecode(service_path) if service_path is not None else None
        self._service_path_bytes = arguments.path(service_path) if service_path is not None else None
        self._timeout_ms = arguments.timeout_ms(timeout, _capi.NO_TIME_LIMIT)
        self._timeout = timeout
        self._link = self._new_link()
        if record is not None:
            try:
                self.start_recording(record)
            except BaseException:
                self.close()
                raise

    # ---- the link and its thread ---------------------------------------

    def _new_link(self) -> Link:
        """A link without a connection, with the driver's settings."""
        handle = self._lib.ostrilan_driver_new()
        if not handle:
            detail = _capi.last_error() or None
            raise OutOfMemoryError("Driver: no memory for a driver", request="Driver", detail=detail)
        # Nothing else knows this driver yet: it is set up on this thread.
        if self._service_path_bytes is not None:
            result = self._lib.ostrilan_set_service_path(handle, self._service_path_bytes)
            if result != _capi.OK:
                detail = _capi.last_error()  # before the next call of the library
                self._lib.ostrilan_driver_free(handle)
                raise from_result(result, "set_service_path", detail)
        self._lib.ostrilan_set_timeout(handle, self._timeout_ms)
        return Link(self._lib, handle)

    def _submit(self, request: requests.Request[T]) -> tuple[Link, Call[T]]:
        """Queues the request on the driver's thread; raises NotConnectedError when closed."""
        with self._swap:
            link = self._link
        if link is None:
            raise NotConnectedError(f"{request.request}: the driver is closed", request=request.request)
        call = Call(request.request, request.body)
        link.submit(call)
        return link, call

    def _drop(self, link: Link) -> None:
        """Gives up `link` with the call it is in; later requests go to a new
        link, which is not connected."""
        with self._swap:
            if self._link is not link:
                return
            self._link = self._new_link()
        link.drop()

    def _perform(self, request: requests.Request[T]) -> T:
        link, call = self._submit(request)
        if threading.current_thread() is not threading.main_thread():
            call.wait()  # signals reach the main thread only
            return call.result()
        try:
            while not call.wait(_WAIT_SLICE_S):
                pass
        except BaseException:
            self._stop(link, call, request.measures)
            raise
        return call.result()

    def _stop(self, link: Link, call: Call[T], measures: bool) -> None:
        """After the wait for `call` was interrupted: a call not begun is
        withdrawn; a do_job is cancelled on the service and its answer taken
        when it comes soon; otherwise the link is dropped."""
        if call.withdraw() or call.done():
            return
        try:
            if measures:
                try:
                    self._side_cancel()
                except Error:
                    pass  # nothing to cancel, or no service: the answer decides
                call.wait(ANSWER_AFTER_CANCEL_S)
        finally:
            if not call.done():
                self._drop(link)

    def _side_cancel(self) -> None:
        requests.side_cancel(self._lib, SIDE_LINK_TIMEOUT_MS, arguments.path(_NO_PROGRAM))

    # ---- settings --------------------------------------------------------

    def start_recording(self, path: arguments.Path) -> None:
        """Records every frame of the link, sent and received, into a new pcap
        file at `path`: from now on, and on the links of later connects, until
        stop_recording() or close(). Each frame is flushed as it is written.

        Raises InvalidArgumentError when the file cannot be written."""
        self._perform(requests.start_recording(self._lib, path))

    def stop_recording(self) -> None:
        """Ends the recording and closes its file; does nothing when none runs."""
        self._perform(requests.stop_recording(self._lib))

    @property
    def timeout(self) -> Optional[float]:
        """The time limit of every request in seconds, or None for none.

        Setting it raises TypeError for anything but a number or None and
        InvalidArgumentError for a negative one or one of 49 days or more."""
        return self._timeout

    @timeout.setter
    def timeout(self, seconds: Optional[float]) -> None:
        milliseconds = arguments.timeout_ms(seconds, _capi.NO_TIME_LIMIT)
        self._perform(requests.set_timeout(self._lib, milliseconds))
        self._timeout, self._timeout_ms = seconds, milliseconds

    @property
    def service_path(self) -> Optional[str]:
        """The program started when nobody listens; None: the default."""
        return self._service_path

    # ---- lifetime --------------------------------------------------------

    def __enter__(self) -> Driver:
        try:
            self.connect()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def close(self) -> None:
        """Frees the driver and its link once the requests under way are
        done; sends nothing. Calling it again does nothing."""
        self._close(wait=True)

    def _close(self, wait: bool) -> None:
        swap = getattr(self, "_swap", None)
        if swap is None:  # __init__ failed before the driver had a link
            return
        with swap:
            link, self._link = self._link, None
        if link is not None:
            link.end(wait)

    def __del__(self) -> None:
        self._close(wait=False)

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return self._link is None

    @property
    def connected(self) -> bool:
        """True while the driver holds a link; False also once a request found
        the link broken or timed out (or was interrupted and dropped it), until
        the next connect(). Waits for a request under way."""
        try:
            return self._perform(requests.is_connected(self._lib))
        except NotConnectedError:
            return False

    def __repr__(self) -> str:
        link = self._link
        if link is None:
            state = "closed"
        elif not link.busy.acquire(blocking=False):
            state = "in a request"  # a repr must not wait for another thread's request
        else:
            try:
                state = "connected" if self._lib.ostrilan_is_connected(link.handle) else "not connected"
            finally:
                link.busy.release()
        program = repr(self._service_path) if self._service_path is not None else "default"
        limit = f", timeout {self._timeout} s" if self._timeout is not None else ""
        return f"<ostrilan.Driver {state}, service program {program}{limit}>"

    # ---- links -----------------------------------------------------------

    def connect(self) -> None:
        """Links to the service, starting it when nobody answers, and performs
        the connect handshake. An earlier link is dropped first.

        Raises NotConnectedError when no service answered and none could be
        started (its message names the program tried and the system's reason),
        ServiceError when the service refused the handshake, and
        LinkBrokenError, TimeoutError or MalformedAnswerError when its answer
        did not come or could not be read."""
        self._perform(requests.connect(self._lib))

    def net_connect(self, address: arguments.Address) -> None:
        """As connect, handing `address` (4 bytes, four ints or "a.b.c.d") to
        the service; raises InvalidArgumentError for anything else."""
        self._perform(requests.net_connect(self._lib, address))

    def disconnect(self) -> None:
        """Drops the link without ending the service; connect() may follow."""
        self._perform(requests.disconnect(self._lib))

    def terminate(self) -> None:
        """Asks the service to end. There is no answer: this returns once the
        request is sent. Raises NotConnectedError without a link and
        LinkBrokenError when it could not be sent."""
        self._perform(requests.terminate(self._lib))

    # ---- requests answered by a status -----------------------------------
    # Each raises ServiceError (with .status) when the service refused, and
    # NotConnectedError, LinkBrokenError, TimeoutError, MalformedAnswerError
    # or OutOfMemoryError when no answer could be taken; a wrong argument
    # raises InvalidArgumentError or TypeError before anything is sent.

    def add_job(self, name: arguments.Text, data: arguments.Text = "", parameter: int = 0) -> None:
        """Adds a job with its data text and an unsigned 32-bit parameter.

        Returns None; raises ServiceError when the service refused the job (the
        simulated service: 2 for a name in use, 3 for an empty one, 10 for
        malformed data) and NotConnectedError, LinkBrokenError, TimeoutError or
        MalformedAnswerError when no answer could be taken."""
        self._perform(requests.add_job(self._lib, name, data, parameter))

    def do_job(self, name: arguments.Text) -> None:
        """Runs a job; returns None once the service says it is measured.

        Raises ServiceError when the service refused it or it was cancelled
        (the simulated service: status 1 for an unknown job, 6 when a Cancel
        ended it), and NotConnectedError, LinkBrokenError, TimeoutError or
        MalformedAnswerError when no answer could be taken. Ctrl-C cancels the
        measurement on the service and raises KeyboardInterrupt."""
        self._perform(requests.do_job(self._lib, name))

    def delete_job(self, name: arguments.Text) -> None:
        """Deletes a job; raises ServiceError when the service refused (the
        simulated service: 1 for an unknown job), and NotConnectedError,
        LinkBrokenError, TimeoutError or MalformedAnswerError when no answer
        could be taken."""
        self._perform(requests.delete_job(self._lib, name))

    def cancel(self) -> None:
        """Sends Cancel on this driver's own link: it cancels the measurement
        that another link waits for. Raises ServiceError when nothing was
        being measured (the simulated service: status 7). To end this
        driver's own do_job from another thread, use cancel_running()."""
        self._perform(requests.cancel(self._lib))

    def cancel_running(self) -> None:
        """Cancels the measurement in progress while another thread waits in
        this driver's do_job (thread-safe, from any thread): sends Cancel on a
        short link of its own, so it does not wait for the do_job. The service
        cancels every measurement in progress, on any link; the do_job then
        raises ServiceError (the simulated service: status 6).

        Returns None when the service cancelled; raises ServiceError when it
        answered otherwise (7: nothing was being measured), NotConnectedError
        when the driver is closed or no service answers, and TimeoutError
        when it did not answer within SIDE_LINK_TIMEOUT_MS."""
        if self.closed:
            raise NotConnectedError("cancel_running: the driver is closed", request="cancel_running")
        self._side_cancel()

    def show_message(self, text: arguments.Text) -> None:
        """Asks the service to show `text` to the user; bytes must be UTF-8
        (InvalidArgumentError otherwise, and nothing is sent)."""
        self._perform(requests.show_message(self._lib, text))

    # ---- requests with an answer -----------------------------------------

    def jobs(self) -> List[Job]:
        """Returns the service's job list, as a list of Job; raises
        NotConnectedError, LinkBrokenError, TimeoutError or
        MalformedAnswerError when no answer could be taken."""
        return self._perform(requests.jobs(self._lib))

    def measure(self, name: arguments.Text) -> Measurements:
        """Returns the job's measurements (the mean of its samples) as
        Measurements. Raises ServiceError when the service has none (the
        simulated service: 1 for an unknown job, 4 before its first run) and
        NotConnectedError, LinkBrokenError, TimeoutError or
        MalformedAnswerError when no answer could be taken."""
        return self._perform(requests.measure(self._lib, name))

    def sample(self, name: arguments.Text, index: int) -> Measurements:
        """Returns one sample of the job's measurements, counted from 0, as
        Measurements. Raises ServiceError when the service has none (the
        simulated service: 5 for an index out of range), InvalidArgumentError
        for an index outside int32, and NotConnectedError, LinkBrokenError,
        TimeoutError or MalformedAnswerError when no answer could be taken."""
        return self._perform(requests.sample(self._lib, name, index))

    def log_bytes(self) -> bytes:
        """Returns the service's log as the bytes it sent; raises
        NotConnectedError, LinkBrokenError, TimeoutError or
        MalformedAnswerError when no answer could be taken."""
        return self._perform(requests.log_bytes(self._lib))

    def log(self) -> str:
        """Returns the service's log text (UTF-8; anything else is replaced by
        U+FFFD); raises NotConnectedError, LinkBrokenError, TimeoutError or
        MalformedAnswerError when no answer could be taken."""
        return self.log_bytes().decode("utf-8", errors="replace")
