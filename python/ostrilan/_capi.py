"""The C interface of OstrilanDriverAPI as ctypes sees it (ostrilan.h).

This is the only module that knows the library's functions and structures:
each function's argtypes and restype are declared once, in `_declare`, and
the structures mirror the header field by field. Everything above it is
plain Python.

The library is loaded on first use, from the first of: the file named by the
OSTRILAN_LIBRARY environment variable; a copy beside this package; the
system's search (ctypes.util.find_library).
"""

from __future__ import annotations

import ctypes
import ctypes.util
import glob
import os
import sys
import threading
from typing import Callable, Dict, List, Optional, Tuple

# ostrilan_result
OK = 0
NOT_CONNECTED = 1
LINK_BROKEN = 2
TIMED_OUT = 3
MALFORMED_ANSWER = 4
NO_MEMORY = 5
INVALID_ARGUMENT = 6

SPECTRUM_SIZE = 31
IMAGE_INFO_SIZE = 7

_WINDOWS = sys.platform == "win32"
LIBRARY_NAME = "OstrilanDriverAPI"


class ostrilan_driver(ctypes.Structure):
    """Opaque: only pointers to it are ever handled."""


driver_p = ctypes.POINTER(ostrilan_driver)
# Texts the library hands out are taken as plain char pointers, never as
# c_char_p: ctypes would turn a c_char_p result into bytes and lose the
# pointer that the matching _free needs.
char_p = ctypes.POINTER(ctypes.c_char)
uint8_p = ctypes.POINTER(ctypes.c_uint8)


class ostrilan_job(ctypes.Structure):
    _fields_ = [
        ("name", char_p),
        ("name_size", ctypes.c_size_t),
        ("unsigned_value", ctypes.c_uint32),
        ("signed_value", ctypes.c_int32),
        ("flag", ctypes.c_int),
    ]


class ostrilan_job_list(ctypes.Structure):
    _fields_ = [
        ("count", ctypes.c_size_t),
        ("jobs", ctypes.POINTER(ostrilan_job)),
    ]


class ostrilan_measurement(ctypes.Structure):
    _fields_ = [
        ("angle", ctypes.c_int32),
        ("integer64", ctypes.c_int64),
        ("integer32", ctypes.c_int32),
        ("spectrum", ctypes.c_float * SPECTRUM_SIZE),
        ("value1", ctypes.c_float),
        ("value2", ctypes.c_float),
        ("value3", ctypes.c_float),
    ]


class ostrilan_image(ctypes.Structure):
    _fields_ = [
        ("angle", ctypes.c_int32),
        ("bytes1", uint8_p),
        ("bytes1_size", ctypes.c_size_t),
        ("bytes2", uint8_p),
        ("bytes2_size", ctypes.c_size_t),
        ("info", ctypes.c_double * IMAGE_INFO_SIZE),
    ]


class ostrilan_measurements(ctypes.Structure):
    _fields_ = [
        ("measurement_count", ctypes.c_size_t),
        ("measurements", ctypes.POINTER(ostrilan_measurement)),
        ("image_count", ctypes.c_size_t),
        ("images", ctypes.POINTER(ostrilan_image)),
    ]


# void (*)(void* context, int code, const char* text)
report_fn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p)

_i32p = ctypes.POINTER(ctypes.c_int32)
_result = ctypes.c_int  # ostrilan_result is an enum: int-sized in C

NO_TIME_LIMIT = 0xFFFFFFFF  # OSTRILAN_NO_TIME_LIMIT

# name: (restype, argtypes)
_FUNCTIONS: Dict[str, Tuple[object, List[object]]] = {
    "ostrilan_result_text": (ctypes.c_char_p, [_result]),
    "ostrilan_version": (ctypes.c_char_p, []),
    "ostrilan_last_error": (ctypes.c_char_p, []),
    "ostrilan_driver_new": (driver_p, []),
    "ostrilan_driver_free": (None, [driver_p]),
    "ostrilan_set_service_path": (_result, [driver_p, ctypes.c_char_p]),
    "ostrilan_set_timeout": (None, [driver_p, ctypes.c_uint32]),
    "ostrilan_start_recording": (_result, [driver_p, ctypes.c_char_p]),
    "ostrilan_stop_recording": (_result, [driver_p]),
    "ostrilan_connect": (_result, [driver_p, _i32p]),
    "ostrilan_net_connect": (_result, [driver_p, uint8_p, _i32p]),
    "ostrilan_is_connected": (ctypes.c_int, [driver_p]),
    "ostrilan_disconnect": (_result, [driver_p]),
    "ostrilan_terminate": (_result, [driver_p]),
    "ostrilan_add_job": (_result, [driver_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32, _i32p]),
    "ostrilan_do_job": (_result, [driver_p, ctypes.c_char_p, _i32p]),
    "ostrilan_delete_job": (_result, [driver_p, ctypes.c_char_p, _i32p]),
    "ostrilan_cancel": (_result, [driver_p, _i32p]),
    "ostrilan_show_message": (_result, [driver_p, ctypes.c_char_p, _i32p]),
    "ostrilan_get_jobs": (_result, [driver_p, ctypes.POINTER(ctypes.POINTER(ostrilan_job_list)), _i32p]),
    "ostrilan_get_measure": (
        _result,
        [driver_p, ctypes.c_char_p, ctypes.POINTER(ctypes.POINTER(ostrilan_measurements)), _i32p],
    ),
    "ostrilan_get_sample": (
        _result,
        [driver_p, ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(ctypes.POINTER(ostrilan_measurements)), _i32p],
    ),
    "ostrilan_get_log": (_result, [driver_p, ctypes.POINTER(char_p), ctypes.POINTER(ctypes.c_size_t), _i32p]),
    "ostrilan_job_list_free": (None, [ctypes.POINTER(ostrilan_job_list)]),
    "ostrilan_measurements_free": (None, [ctypes.POINTER(ostrilan_measurements)]),
    "ostrilan_string_free": (None, [char_p]),
    "ostrilan_set_report_handler": (None, [report_fn, ctypes.c_void_p]),
    "ostrilan_report_code_name": (ctypes.c_char_p, [ctypes.c_int]),
}


def _declare(lib: ctypes.CDLL, path: str) -> ctypes.CDLL:
    for name, (restype, argtypes) in _FUNCTIONS.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise OSError(f"{path} has no {name}: it is not a build of the library with the C interface") from None
        function.restype = restype
        function.argtypes = argtypes
    return lib


def _beside_package() -> List[str]:
    """The library's files in the package's own folder, best first."""
    here = os.path.dirname(os.path.abspath(__file__))
    if _WINDOWS:
        pattern = LIBRARY_NAME + ".dll"
    else:
        pattern = "lib" + LIBRARY_NAME + ".so*"
    # The shortest name first: libX.so before libX.so.0 before libX.so.0.2.0.
    return sorted(glob.glob(os.path.join(glob.escape(here), pattern)), key=len)


def candidates() -> List[str]:
    """Where the library is looked for, in order; the first that exists is loaded."""
    explicit = os.environ.get("OSTRILAN_LIBRARY")
    if explicit:
        # Named outright, it is the only candidate: loading another copy
        # instead would hide a wrong setting.
        return [explicit]
    found = _beside_package()
    system = ctypes.util.find_library(LIBRARY_NAME)
    if system:
        found.append(system)
    return found


_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None
# Run once, right after the library is loaded (the default report handler).
_on_load: List[Callable[[ctypes.CDLL], None]] = []


def _not_found() -> OSError:
    """The error of a search that found no file, naming where it looked."""
    here = os.path.dirname(os.path.abspath(__file__))
    file = LIBRARY_NAME + ".dll" if _WINDOWS else "lib" + LIBRARY_NAME + ".so*"
    return OSError(
        f"the OstrilanDriverAPI library was not found: OSTRILAN_LIBRARY is not set, {here} holds no {file}, "
        f"and the system's search (ctypes.util.find_library) knows no {LIBRARY_NAME}; set OSTRILAN_LIBRARY "
        "to the library's file, or place it beside the ostrilan package"
    )


def lib() -> ctypes.CDLL:
    """The loaded library with its functions declared; loaded on first call.

    Raises OSError, naming where it looked, when no file was found or none
    of those found could be loaded."""
    global _lib
    if _lib is not None:
        return _lib
    with _lock:
        if _lib is None:
            tried = candidates()
            if not tried:
                raise _not_found()
            errors = []
            for path in tried:
                try:
                    loaded = _declare(ctypes.CDLL(path), path)
                    break
                except OSError as error:
                    errors.append(str(error))
            else:
                raise OSError("the OstrilanDriverAPI library could not be loaded: " + "; ".join(errors))
            for hook in _on_load:
                hook(loaded)
            _lib = loaded
    return _lib


def result_text(result: int) -> str:
    """The library's English text for a result code."""
    text: bytes = lib().ostrilan_result_text(result)
    return text.decode("utf-8", errors="replace")


def last_error() -> str:
    """The library's detail of the last call on this thread that did not give
    OK ("" when there is none): the call, the result's text and in
    parentheses the causes met. Valid only right after that call, on the
    thread that made it: the next call of the library on it replaces it."""
    text: Optional[bytes] = lib().ostrilan_last_error()
    return text.decode("utf-8", errors="replace") if text is not None else ""
