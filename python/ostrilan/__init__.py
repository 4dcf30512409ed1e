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

from . import _capi, _reports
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


def set_report_handler(handler):
    """Sends the library's failure reports to `handler(code, text)` (code an
    int, text a str); None: reports go nowhere.

    The handler runs on the thread that met the failure, possibly inside a
    request of a Driver; it must not call back into the package's drivers.
    An exception it raises is reported by Python as unraisable and dropped.
    """
    _reports.set_handler(handler)
