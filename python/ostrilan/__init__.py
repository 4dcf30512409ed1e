"""Remote control of the instrument's driver service from Python.

    import ostrilan

    with ostrilan.Driver() as driver:
        driver.add_job("white", "samples=5")
        driver.do_job("white")
        result = driver.measure("white")
    ostrilan.plot_spectra(result, "white.png", wavelengths=range(400, 710, 10))

Driver makes the requests and waits for each; ostrilan.aio.AsyncDriver makes
them as coroutines for asyncio. Ctrl-C during do_job cancels the measurement
on the service; Driver.cancel_running() does so from another thread. The
network library's failure reports go to logging.getLogger("ostrilan") as
warnings (set_report_handler sends them elsewhere). ostrilan.simulator runs
the simulated service that a wheel brings along.

The package calls the OstrilanDriverAPI library through its C interface
(ctypes). The library is looked for in the file named by OSTRILAN_LIBRARY,
then beside this package, then by the system's search; it is loaded by the
first call that needs it, which raises OSError naming where it looked when
none is found. Importing the package needs no library.
"""

from __future__ import annotations

from . import _capi
from ._reports import log_report, set_report_handler
from ._version import __version__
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
    "__version__",
    "log_report",
    "plot_spectra",
    "set_report_handler",
    "version",
]


def version() -> str:
    """Returns the loaded library's version, "MAJOR.MINOR.PATCH" (the
    package's own is __version__); raises OSError when the library cannot
    be found."""
    text: bytes = _capi.lib().ostrilan_version()
    return text.decode("ascii")
