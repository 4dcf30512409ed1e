"""Each request of a driver as a body that runs on the driver's thread.

A builder here checks and converts the arguments on the caller's thread, so
that a wrong argument raises before anything is queued, and returns the
Request whose body makes the C call, checks its result and converts (and
frees, or hands to the arrays that view it) its answer. Driver and
AsyncDriver make the same requests; only how they wait differs.
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Any, Callable, Generic, List, TypeVar

from . import _arguments as arguments
from . import _capi
from .errors import OutOfMemoryError, check
from .records import Answer, Job, Measurements, jobs_from_c

T = TypeVar("T")
Handle = Any


@dataclass(frozen=True)
class Request(Generic[T]):
    request: str
    body: Callable[[Handle], T]
    #: A do_job: an interrupted wait cancels the measurement on the service.
    measures: bool = False


def _plain(request: str, function: Any, *args: Any) -> Request[None]:
    """A call that returns a result code only."""

    def body(handle: Handle) -> None:
        check(function(handle, *args), 0, request)

    return Request(request, body)


def _status(request: str, function: Any, *args: Any, measures: bool = False) -> Request[None]:
    """A call whose last argument is the service's status."""

    def body(handle: Handle) -> None:
        status = ctypes.c_int32(0)
        result = function(handle, *args, ctypes.byref(status))
        check(result, status.value, request)

    return Request(request, body, measures)


def set_timeout(lib: ctypes.CDLL, milliseconds: int) -> Request[None]:
    def body(handle: Handle) -> None:
        lib.ostrilan_set_timeout(handle, milliseconds)

    return Request("timeout", body)


def start_recording(lib: ctypes.CDLL, path: arguments.Path) -> Request[None]:
    return _plain("start_recording", lib.ostrilan_start_recording, arguments.path(path))


def stop_recording(lib: ctypes.CDLL) -> Request[None]:
    return _plain("stop_recording", lib.ostrilan_stop_recording)


def is_connected(lib: ctypes.CDLL) -> Request[bool]:
    return Request("connected", lambda handle: bool(lib.ostrilan_is_connected(handle)))


def connect(lib: ctypes.CDLL) -> Request[None]:
    return _status("connect", lib.ostrilan_connect)


def net_connect(lib: ctypes.CDLL, address: arguments.Address) -> Request[None]:
    packed = (ctypes.c_uint8 * 4)(*arguments.address(address))
    return _status("net_connect", lib.ostrilan_net_connect, packed)


def disconnect(lib: ctypes.CDLL) -> Request[None]:
    return _plain("disconnect", lib.ostrilan_disconnect)


def terminate(lib: ctypes.CDLL) -> Request[None]:
    return _plain("terminate", lib.ostrilan_terminate)


def add_job(lib: ctypes.CDLL, name: arguments.Text, data: arguments.Text, parameter: int) -> Request[None]:
    return _status(
        "add_job",
        lib.ostrilan_add_job,
        arguments.name(name, "add_job name"),
        arguments.text(data, "add_job data"),
        arguments.in_range(parameter, 0, arguments.UINT32_MAX, "add_job parameter"),
    )


def do_job(lib: ctypes.CDLL, name: arguments.Text) -> Request[None]:
    return _status("do_job", lib.ostrilan_do_job, arguments.name(name, "do_job name"), measures=True)


def delete_job(lib: ctypes.CDLL, name: arguments.Text) -> Request[None]:
    return _status("delete_job", lib.ostrilan_delete_job, arguments.name(name, "delete_job name"))


def cancel(lib: ctypes.CDLL) -> Request[None]:
    return _status("cancel", lib.ostrilan_cancel)


def show_message(lib: ctypes.CDLL, text: arguments.Text) -> Request[None]:
    return _status("show_message", lib.ostrilan_show_message, arguments.text(text, "show_message text"))


def jobs(lib: ctypes.CDLL) -> Request[List[Job]]:
    def body(handle: Handle) -> List[Job]:
        answer = ctypes.POINTER(_capi.ostrilan_job_list)()
        status = ctypes.c_int32(0)
        result = lib.ostrilan_get_jobs(handle, ctypes.byref(answer), ctypes.byref(status))
        try:
            check(result, status.value, "jobs")
            return jobs_from_c(answer.contents)
        finally:
            lib.ostrilan_job_list_free(answer)

    return Request("jobs", body)


def _measurements(lib: ctypes.CDLL, request: str, function: Any, *args: Any) -> Request[Measurements]:
    def body(handle: Handle) -> Measurements:
        answer = ctypes.POINTER(_capi.ostrilan_measurements)()
        status = ctypes.c_int32(0)
        result = function(handle, *args, ctypes.byref(answer), ctypes.byref(status))
        # From here on the answer (if any) is owned: freed once the arrays
        # that view its image blocks are gone, or at once when refused.
        owner = Answer(lib, answer)
        try:
            check(result, status.value, request)
        except BaseException:
            owner.free()
            raise
        return Measurements.from_c(owner)

    return Request(request, body)


def measure(lib: ctypes.CDLL, name: arguments.Text) -> Request[Measurements]:
    return _measurements(lib, "measure", lib.ostrilan_get_measure, arguments.name(name, "measure name"))


def sample(lib: ctypes.CDLL, name: arguments.Text, index: int) -> Request[Measurements]:
    return _measurements(
        lib,
        "sample",
        lib.ostrilan_get_sample,
        arguments.name(name, "sample name"),
        arguments.in_range(index, arguments.INT32_MIN, arguments.INT32_MAX, "sample index"),
    )


def log_bytes(lib: ctypes.CDLL) -> Request[bytes]:
    def body(handle: Handle) -> bytes:
        text = _capi.char_p()
        size = ctypes.c_size_t(0)
        status = ctypes.c_int32(0)
        result = lib.ostrilan_get_log(handle, ctypes.byref(text), ctypes.byref(size), ctypes.byref(status))
        try:
            # The log comes with any status; a non-zero one still raises.
            check(result, status.value, "log")
            return ctypes.string_at(text, size.value)
        finally:
            lib.ostrilan_string_free(text)

    return Request("log", body)


def side_cancel(lib: ctypes.CDLL, timeout_ms: int, never_started: bytes) -> None:
    """A Cancel on a short link of its own, made and freed here on the
    caller's thread; the service cancels every measurement in progress, on
    any link. `never_started` names a program that does not exist, so that
    a service that is gone is not started again for a Cancel.

    Raises ServiceError with status 7 (the simulated service's) when nothing
    was being measured, and the link's errors as any request does."""
    handle = lib.ostrilan_driver_new()
    if not handle:
        raise OutOfMemoryError(
            "cancel_running: no memory for a driver", request="cancel_running", detail=_capi.last_error() or None
        )
    try:
        lib.ostrilan_set_service_path(handle, never_started)
        lib.ostrilan_set_timeout(handle, timeout_ms)
        status = ctypes.c_int32(0)
        check(lib.ostrilan_connect(handle, ctypes.byref(status)), status.value, "cancel_running")
        check(lib.ostrilan_cancel(handle, ctypes.byref(status)), status.value, "cancel_running")
    finally:
        lib.ostrilan_driver_free(handle)
