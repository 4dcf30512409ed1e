"""The network library's failure reports: to the "ostrilan" logger unless
the application installs a handler of its own."""

from __future__ import annotations

import ctypes
import logging
import threading
from typing import Any, Callable, List, Optional

from . import _capi

#: The logger the reports go to by default.
logger = logging.getLogger("ostrilan")

ReportHandler = Callable[[int, str], None]

_lock = threading.Lock()
# Every callback ever installed stays alive: the library may be calling the
# previous one on another thread at the moment it is replaced.
_callbacks: List[Any] = []


def _code_name(lib: ctypes.CDLL, code: int) -> str:
    name: Optional[bytes] = lib.ostrilan_report_code_name(code)
    return name.decode("ascii") if name is not None else str(code)


def log_report(code: int, text: str) -> None:
    """The default report handler: logs the report as a warning on the
    "ostrilan" logger, the code in the record's `report_code` and its name
    ("SendFailed") in `report_name`. Returns None, raises nothing.

    set_report_handler(ostrilan.log_report) puts it back after another."""
    name = _code_name(_capi.lib(), code)
    logger.warning("%s (report %d, %s)", text, code, name, extra={"report_code": code, "report_name": name})


def _install(lib: ctypes.CDLL, handler: Optional[ReportHandler]) -> None:
    with _lock:
        if handler is None:
            lib.ostrilan_set_report_handler(_capi.report_fn(0), None)  # a NULL handler
            return

        chosen = handler

        def report(_context: Any, code: int, text: Optional[bytes]) -> None:
            chosen(code, text.decode("utf-8", errors="replace") if text is not None else "")

        callback = _capi.report_fn(report)
        _callbacks.append(callback)
        lib.ostrilan_set_report_handler(callback, None)


def set_report_handler(handler: Optional[ReportHandler]) -> None:
    """Sends the network library's failure reports to `handler(code, text)`
    (code an int, text a str) instead of the "ostrilan" logger; None: reports
    go nowhere; log_report: to the logger again. Returns None; raises
    OSError when the library cannot be found.

    The handler runs on the thread that met the failure, possibly inside a
    request of a Driver; it must not call back into the package's drivers.
    An exception it raises is reported by Python as unraisable and dropped.
    """
    _install(_capi.lib(), handler)


# The logger is the handler from the moment the library is loaded.
_capi._on_load.append(lambda lib: _install(lib, log_report))
