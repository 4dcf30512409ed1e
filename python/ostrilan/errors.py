"""The exceptions of the package: one family, rooted at Error.

A call that did not come to an answer raises the class of its result code;
an answer whose status is not 0 raises ServiceError with that status.
"""

from __future__ import annotations

import builtins
from typing import Dict, Optional, Type

from . import _capi


class Error(Exception):
    """Anything the library or the service refused. `result` is the C result
    code (an OSTRILAN_* value); `request` names the call that failed."""

    result: Optional[int] = None
    #: The call that failed ("do_job", "connect", ...), or None.
    request: Optional[str]

    def __init__(self, message: str, *, request: Optional[str] = None, result: Optional[int] = None) -> None:
        super().__init__(message)
        self.request = request
        if result is not None:
            self.result = result


class ServiceError(Error):
    """The service answered with a non-zero status (its own code, in `status`)."""

    result = _capi.OK
    #: The service's status: the simulated service's codes are listed in docs/driver-service.md.
    status: int

    def __init__(self, message: str, *, status: int, request: Optional[str] = None) -> None:
        super().__init__(message, request=request)
        self.status = status


class NotConnectedError(Error):
    """No link: the driver never connected, was closed, or the service was not reached."""

    result = _capi.NOT_CONNECTED


class LinkBrokenError(Error, builtins.ConnectionError):
    """The link failed or closed before the answer arrived."""

    result = _capi.LINK_BROKEN


class TimeoutError(Error, builtins.TimeoutError):  # noqa: A001 - also the builtin, on purpose
    """No answer within the driver's time limit."""

    result = _capi.TIMED_OUT


class MalformedAnswerError(Error):
    """An answer arrived that could not be read."""

    result = _capi.MALFORMED_ANSWER


class OutOfMemoryError(Error, builtins.MemoryError):
    """The library found no memory for the request or its answer."""

    result = _capi.NO_MEMORY


class InvalidArgumentError(Error, builtins.ValueError):
    """An argument the library cannot take (a text that is not UTF-8, a NUL
    inside a text, a number out of its range); nothing was sent."""

    result = _capi.INVALID_ARGUMENT


_BY_RESULT: Dict[Optional[int], Type[Error]] = {
    cls.result: cls
    for cls in (
        NotConnectedError,
        LinkBrokenError,
        TimeoutError,
        MalformedAnswerError,
        OutOfMemoryError,
        InvalidArgumentError,
    )
}


def from_result(result: int, request: str) -> Error:
    """The exception for a result code other than OK, its text the library's."""
    cls = _BY_RESULT.get(result, Error)
    return cls(f"{request}: {_capi.result_text(result)}", request=request, result=result)


def check(result: int, status: int, request: str) -> None:
    """Raises for a result other than OK, then for a non-zero service status."""
    if result != _capi.OK:
        raise from_result(result, request)
    if status != 0:
        raise ServiceError(f"{request}: the service answered with status {status}", status=status, request=request)
