"""The package's one report handler in the library.

It hands each report to the handler given to set_report_handler, and keeps
the reports of a call that asks for those made on its own thread while it
runs: connect() names with them why no service could be started.
"""

import contextlib
import threading

from . import _capi

_lock = threading.Lock()
_handler = None
# Installed once and kept for good: the library may be calling it on another
# thread at any moment.
_callback = None
_calls = threading.local()


def _report(_context, code, text):
    decoded = text.decode("utf-8", errors="replace") if text is not None else ""
    kept = getattr(_calls, "kept", None)
    if kept is not None:
        kept.append((code, decoded))
    handler = _handler
    if handler is not None:
        handler(code, decoded)


def _install():
    global _callback
    with _lock:
        if _callback is None:
            _callback = _capi.report_fn(_report)
            _capi.lib().ostrilan_set_report_handler(_callback, None)


def set_handler(handler):
    """Sends every later report to `handler(code, text)`; None: to nobody."""
    global _handler
    _handler = handler
    _install()


@contextlib.contextmanager
def kept():
    """The list of (code, text) reports made on this thread inside the block."""
    _install()
    outer = getattr(_calls, "kept", None)
    _calls.kept = []
    try:
        yield _calls.kept
    finally:
        _calls.kept = outer
