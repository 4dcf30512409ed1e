"""The exceptions of the package: one family, rooted at Error.

A call that did not come to an answer raises the class of its result code;
an answer whose status is not 0 raises ServiceError with that status.
"""

import builtins

from . import _capi


class Error(Exception):
    """Anything the library or the service refused. `result` is the C result
    code (an OSTRILAN_* value); `request` names the call that failed."""

    result = None

    def __init__(self, message, *, request=None, result=None):
        super().__init__(message)
        self.request = request
        if result is not None:
            self.result = result


class ServiceError(Error):
    """The service answered with a non-zero status (its own code, in `status`)."""

    result = _capi.OK

    def __init__(self, message, *, status, request=None):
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


_BY_RESULT = {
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


def from_result(result, request, detail=None):
    """The exception for a result code other than OK, its text the library's
    and, when given, the `detail` of why."""
    cls = _BY_RESULT.get(result, Error)
    message = f"{request}: {_capi.result_text(result)}"
    if detail:
        message += f": {detail}"
    return cls(message, request=request, result=result)


def check(result, status, request, detail=None):
    """Raises for a result other than OK, then for a non-zero service status."""
    if result != _capi.OK:
        raise from_result(result, request, detail)
    if status != 0:
        raise ServiceError(f"{request}: the service answered with status {status}", status=status, request=request)
