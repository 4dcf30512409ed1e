"""Remote control of the instrument's driver service from Python.

    import ostrilan

    with ostrilan.Driver() as driver:
        driver.add_job("white", "samples=5")
        driver.do_job("white")
        result = driver.measure("white")
    ostrilan.plot_spectra(result, "white.png", wavelengths=range(400, 710, 10))

The package calls the OstrilanDriverAPI library through its C interface
(ctypes). The library is looked for in the file named by OSTRILAN_LIBRARY,
then beside this package, then by the system's search.
"""

import threading

from . import _capi
from .driver import Driver
from .errors import (
    Error,
    InvalidArgumentError,
    LinkBrokenError,
    MalformedAnswerError,
    NotConnectedError,
    OutOfMemoryError,
    ServiceError,
    TimeoutError,
)
from .plot import plot_spectra
from .records import Image, Job, Measurements

__all__ = [
    "Driver",
    "Error",
    "Image",
    "InvalidArgumentError",
    "Job",
    "LinkBrokenError",
    "MalformedAnswerError",
    "Measurements",
    "NotConnectedError",
    "OutOfMemoryError",
    "ServiceError",
    # TimeoutError is left out: a star import would hide the builtin one,
    # and an "except TimeoutError" would then miss every other timeout.
    "plot_spectra",
    "set_report_handler",
    "version",
]


def version():
    """The loaded library's version, "MAJOR.MINOR.PATCH"."""
    return _capi.lib().ostrilan_version().decode("ascii")


def __getattr__(name):
    # __version__ is the library's, read when first asked for, so that
    # importing the package does not yet need the library.
    if name == "__version__":
        return version()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


_report_lock = threading.Lock()
# Every callback ever installed stays alive: the library may be calling the
# previous one on another thread at the moment it is replaced.
_report_callbacks = []


def set_report_handler(handler):
    """Sends the network library's failure reports to `handler(code, text)`
    (code an int, text a str); None: reports go nowhere.

    The handler runs on the thread that met the failure, possibly inside a
    request of a Driver; it must not call back into the package's drivers.
    An exception it raises is reported by Python as unraisable and dropped.
    """
    lib = _capi.lib()
    with _report_lock:
        if handler is None:
            lib.ostrilan_set_report_handler(_capi.report_fn(), None)
            return

        def report(_context, code, text):
            handler(code, text.decode("utf-8", errors="replace") if text is not None else "")

        callback = _capi.report_fn(report)
        _report_callbacks.append(callback)
        lib.ostrilan_set_report_handler(callback, None)
