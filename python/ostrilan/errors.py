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
    #: The library's own account of the failed call, as ostrilan_last_error
    #: gives it (the C call, the result's text, the causes met), or None.
    detail: Optional[str]

    def __init__(
        self,
        message: str,
        *,
        request: Optional[str] = None,
        result: Optional[int] = None,
        detail: Optional[str] = None,
    ) -> None:
        super().__init__(message)
        self.request = request
        self.detail = detail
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


def _causes(detail: str, text: str) -> str:
    """What the library's detail adds to the result's `text`: the causes it
    holds in parentheses after it ("<call>: <text> (<causes>)"); the whole
    detail when it reads otherwise."""
    marker = ": " + text
    at = detail.find(marker)
    if at < 0:
        return detail
    rest = detail[at + len(marker) :]
    if not rest:
        return ""
    if rest.startswith(" (") and rest.endswith(")"):
        return rest[2:-1]
    return detail


def from_result(result: int, request: str, detail: str = "") -> Error:
    """The exception for a result code other than OK: the request, the
    library's text of the result and, in parentheses, the causes that the
    library's `detail` of the call names (ostrilan_last_error)."""
    cls = _BY_RESULT.get(result, Error)
    text = _capi.result_text(result)
    message = f"{request}: {text}"
    causes = _causes(detail, text) if detail else ""
    if causes:
        message += f" ({causes})"
    return cls(message, request=request, result=result, detail=detail or None)


def check(result: int, status: int, request: str) -> None:
    """Raises for a result other than OK, then for a non-zero service status.

    Called right after the C call that gave `result`, on the thread that
    made it: the library's detail of a failed call is per thread and lasts
    until that thread's next call."""
    if result != _capi.OK:
        raise from_result(result, request, _capi.last_error())
    if status != 0:
        raise ServiceError(f"{request}: the service answered with status {status}", status=status, request=request)
