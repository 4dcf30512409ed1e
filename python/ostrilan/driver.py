"""Driver: one link to the driver service, over the C interface."""

import ctypes
import ipaddress
import operator
import os
import sys
import threading

from . import _capi, _reports
from .errors import InvalidArgumentError, NotConnectedError, OutOfMemoryError, check
from .records import Measurements, jobs_from_c

_UINT32_MAX = 2**32 - 1
_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1


def _text(value, what, errors="strict"):
    """A text argument as the NUL-terminated bytes the library takes: str is
    encoded as UTF-8, bytes pass as they are. A NUL inside would cut the text
    short without a word, so it is refused here."""
    if isinstance(value, str):
        try:
            data = value.encode("utf-8", errors)
        except UnicodeEncodeError as error:  # a lone surrogate
            raise InvalidArgumentError(f"{what} is no valid text: {error}", request=what) from None
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if b"\0" in data:
        raise InvalidArgumentError(f"{what} holds a NUL character", request=what)
    return data


def _name(value, what):
    """A job name: the service takes any bytes, and jobs() decodes the ones
    that are no UTF-8 as surrogates (surrogateescape), which turn back into
    the same bytes here; a name from jobs() always names its job."""
    return _text(value, what, errors="surrogateescape")


def _path(value):
    """A file path as the bytes the library takes."""
    value = os.fspath(value)
    if isinstance(value, bytes):
        return value
    if sys.platform == "win32":
        # The library takes the path as UTF-8 on Windows.
        return value.encode("utf-8")
    return os.fsencode(value)


def _address(address):
    """Four bytes from bytes, a sequence of four ints, or "a.b.c.d"."""
    if isinstance(address, (str, ipaddress.IPv4Address)):
        try:
            return ipaddress.IPv4Address(address).packed
        except ValueError as error:
            raise InvalidArgumentError(f"net_connect: {error}", request="net_connect") from None
    try:
        data = bytes(address)
    except (TypeError, ValueError) as error:
        raise InvalidArgumentError(f"net_connect: the address is not 4 bytes: {error}", request="net_connect") from None
    if len(data) != 4:
        raise InvalidArgumentError(f"net_connect: the address must be 4 bytes, not {len(data)}", request="net_connect")
    return data


def _in_range(value, low, high, what):
    value = operator.index(value)  # a float is refused, not truncated
    if not low <= value <= high:
        raise InvalidArgumentError(f"{what} must be in {low}..{high}, not {value}", request=what)
    return value


class Driver:
    """A link to the driver service.

    Used as a context manager it connects on entry and frees the link on
    exit; the service keeps running unless terminate() was called. One
    driver serves one request at a time: calls from several threads wait
    for each other. To cancel a do_job that is waiting, call cancel() on a
    second Driver.

    `service_path` names the program started when nobody listens on
    127.0.0.1:8889; None means "OstrilanDriver.exe" in the current directory.

    `timeout` bounds every request, the connect handshake included, in
    seconds; None (the default) waits for each answer without a limit. A
    request that gets no answer in time raises ostrilan.TimeoutError and
    drops the link (a late answer would be taken for the next request's):
    later requests raise NotConnectedError until the next connect().

    `record` names a pcap file that receives every frame of the driver's
    links from the first connect on, handshake included (see
    start_recording).
    """

    def __init__(self, service_path=None, timeout=None, record=None):
        self._lib = _capi.lib()
        self._lock = threading.Lock()
        self._service_path = None
        self._timeout = None
        self._handle = self._lib.ostrilan_driver_new()
        if not self._handle:
            self._handle = None
            raise OutOfMemoryError("Driver: no memory for a driver", request="Driver")
        if service_path is not None:
            try:
                self._call_plain("set_service_path", self._lib.ostrilan_set_service_path, _path(service_path))
            except BaseException:
                self.close()
                raise
            self._service_path = os.fspath(service_path)
        if timeout is not None:
            try:
                self.timeout = timeout
            except BaseException:
                self.close()
                raise
        if record is not None:
            try:
                self.start_recording(record)
            except BaseException:
                self.close()
                raise

    def start_recording(self, path):
        """Records every frame of the link, sent and received, into a new pcap
        file at `path`: from now on, and on the links of later connects, until
        stop_recording() or close(). Each frame is flushed as it is written."""
        self._call_plain("start_recording", self._lib.ostrilan_start_recording, _path(path))

    def stop_recording(self):
        """Ends the recording and closes its file."""
        self._call_plain("stop_recording", self._lib.ostrilan_stop_recording)

    @property
    def timeout(self):
        """The time limit of every request in seconds, or None for none."""
        return self._timeout

    @timeout.setter
    def timeout(self, seconds):
        if seconds is None:
            milliseconds = _capi.NO_TIME_LIMIT
        else:
            if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
                raise TypeError(f"timeout must be a number of seconds or None, not {type(seconds).__name__}")
            if not 0 <= seconds < _capi.NO_TIME_LIMIT / 1000:
                raise InvalidArgumentError(f"timeout must be 0 to {_capi.NO_TIME_LIMIT // 1000} seconds, not {seconds}", request="timeout")
            milliseconds = int(round(seconds * 1000))
        with self._lock:
            self._lib.ostrilan_set_timeout(self._handle_or_raise("timeout"), milliseconds)
        self._timeout = seconds

    # ---- lifetime --------------------------------------------------------

    def __enter__(self):
        try:
            self.connect()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc_info):
        self.close()

    def close(self):
        """Frees the driver and its link; sends nothing. Calling it again does nothing."""
        lock = getattr(self, "_lock", None)
        if lock is None:  # __init__ failed before the lock existed
            return
        with lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._lib.ostrilan_driver_free(handle)

    def __del__(self):
        self.close()

    @property
    def closed(self):
        return self._handle is None

    @property
    def connected(self):
        """True while the driver holds a link; False also once a request
        found the link broken or timed out."""
        with self._lock:
            return self._handle is not None and bool(self._lib.ostrilan_is_connected(self._handle))

    @property
    def service_path(self):
        """The program started when nobody listens; None: the default."""
        return self._service_path

    def __repr__(self):
        if self._handle is None:
            state = "closed"
        elif not self._lock.acquire(blocking=False):
            state = "in a request"  # a repr must not wait for another thread's request
        else:
            try:
                state = "connected" if self._lib.ostrilan_is_connected(self._handle) else "not connected"
            finally:
                self._lock.release()
        program = repr(self._service_path) if self._service_path is not None else "default"
        limit = f", timeout {self._timeout} s" if self._timeout is not None else ""
        return f"<ostrilan.Driver {state}, service program {program}{limit}>"

    # ---- calls -----------------------------------------------------------

    def _handle_or_raise(self, request):
        if self._handle is None:
            raise NotConnectedError(f"{request}: the driver is closed", request=request)
        return self._handle

    def _call_plain(self, request, function, *args):
        """A call that returns a result code only."""
        with self._lock:
            result = function(self._handle_or_raise(request), *args)
        check(result, 0, request)

    def _call_status(self, request, function, *args):
        """A call whose last argument is the service's status."""
        status = ctypes.c_int32(0)
        with self._lock:
            result = function(self._handle_or_raise(request), *args, ctypes.byref(status))
        check(result, status.value, request)

    def _call_answer(self, request, function, answer_type, *args):
        """A request whose answer comes in an out pointer: the pointer (NULL
        unless the call succeeded), the result and the status. The caller
        checks them once it has made sure the answer will be freed."""
        answer = ctypes.POINTER(answer_type)()
        status = ctypes.c_int32(0)
        with self._lock:
            result = function(self._handle_or_raise(request), *args, ctypes.byref(answer), ctypes.byref(status))
        return answer, result, status.value

    # ---- links -----------------------------------------------------------

    def connect(self):
        """Links to the service, starting it when nobody answers, and performs
        the connect handshake. An earlier link is dropped first. When nobody
        answers and the service program cannot be started, NotConnectedError
        says which path was tried and why it failed."""
        self._connect("connect", self._lib.ostrilan_connect)

    def net_connect(self, address):
        """As connect, handing `address` (4 bytes or "a.b.c.d") to the service."""
        packed = (ctypes.c_uint8 * 4)(*_address(address))
        self._connect("net_connect", self._lib.ostrilan_net_connect, packed)

    def _connect(self, request, function, *args):
        status = ctypes.c_int32(0)
        with _reports.kept() as reports, self._lock:
            result = function(self._handle_or_raise(request), *args, ctypes.byref(status))
        why = [text for code, text in reports if code == _capi.REPORT_SERVICE_NOT_STARTED]
        check(result, status.value, request, why[-1] if why else None)

    def disconnect(self):
        """Drops the link without ending the service; connect() may follow."""
        self._call_plain("disconnect", self._lib.ostrilan_disconnect)

    def terminate(self):
        """Asks the service to end. There is no answer: this returns once the request is sent."""
        self._call_plain("terminate", self._lib.ostrilan_terminate)

    # ---- requests answered by a status -------------------------------------

    def add_job(self, name, data="", parameter=0):
        """Adds a job with its data text and an unsigned 32-bit parameter."""
        self._call_status(
            "add_job",
            self._lib.ostrilan_add_job,
            _name(name, "add_job name"),
            _text(data, "add_job data"),
            _in_range(parameter, 0, _UINT32_MAX, "add_job parameter"),
        )

    def do_job(self, name):
        """Runs a job; returns once the service says it is measured."""
        self._call_status("do_job", self._lib.ostrilan_do_job, _name(name, "do_job name"))

    def delete_job(self, name):
        """Deletes a job."""
        self._call_status("delete_job", self._lib.ostrilan_delete_job, _name(name, "delete_job name"))

    def cancel(self):
        """Cancels the measurement in progress."""
        self._call_status("cancel", self._lib.ostrilan_cancel)

    def show_message(self, text):
        """Asks the service to show `text` to the user; bytes must be UTF-8."""
        self._call_status("show_message", self._lib.ostrilan_show_message, _text(text, "show_message text"))

    # ---- requests with an answer -------------------------------------------

    def jobs(self):
        """The service's job list, as a list of Job."""
        answer, result, status = self._call_answer("jobs", self._lib.ostrilan_get_jobs, _capi.ostrilan_job_list)
        try:
            check(result, status, "jobs")
            return jobs_from_c(answer.contents)
        finally:
            self._lib.ostrilan_job_list_free(answer)

    def _measurements(self, request, function, *args):
        answer, result, status = self._call_answer(request, function, _capi.ostrilan_measurements, *args)
        try:
            check(result, status, request)
            return Measurements.from_c(answer.contents)
        finally:
            self._lib.ostrilan_measurements_free(answer)

    def measure(self, name):
        """The job's measurements (the mean of its samples)."""
        return self._measurements("measure", self._lib.ostrilan_get_measure, _name(name, "measure name"))

    def sample(self, name, index):
        """One sample of the job's measurements, counted from 0."""
        return self._measurements(
            "sample",
            self._lib.ostrilan_get_sample,
            _name(name, "sample name"),
            _in_range(index, _INT32_MIN, _INT32_MAX, "sample index"),
        )

    def log_bytes(self):
        """The service's log as the bytes it sent."""
        text = _capi.char_p()
        size = ctypes.c_size_t(0)
        status = ctypes.c_int32(0)
        with self._lock:
            result = self._lib.ostrilan_get_log(
                self._handle_or_raise("log"), ctypes.byref(text), ctypes.byref(size), ctypes.byref(status)
            )
        try:
            # The log comes with any status; a non-zero one still raises.
            check(result, status.value, "log")
            return ctypes.string_at(text, size.value)
        finally:
            self._lib.ostrilan_string_free(text)

    def log(self):
        """The service's log text (UTF-8; anything else is replaced by U+FFFD)."""
        return self.log_bytes().decode("utf-8", errors="replace")
