"""The arguments of the requests as the library takes them, checked before
anything is sent."""

from __future__ import annotations

import ipaddress
import operator
import os
import sys
from typing import Iterable, Union

from .errors import InvalidArgumentError

UINT32_MAX = 2**32 - 1
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1

#: A text argument: str, or bytes as they are sent.
Text = Union[str, bytes, bytearray, memoryview]
#: A file path, as open() takes it.
Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: Four bytes, a sequence of four ints, or "a.b.c.d".
Address = Union[str, bytes, bytearray, ipaddress.IPv4Address, Iterable[int]]


def text(value: Text, what: str, errors: str = "strict") -> bytes:
    """A text argument as the NUL-terminated bytes the library takes: str is
    encoded as UTF-8, bytes pass as they are. A NUL inside would cut the text
    short without a word, so it is refused here."""
    if isinstance(value, str):
        try:
            data = value.encode("utf-8", errors)
        except UnicodeEncodeError as error:  # a lone surrogate
            raise InvalidArgumentError(f"{what} is no valid text: {error}", request=what) from None
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if b"\0" in data:
        raise InvalidArgumentError(f"{what} holds a NUL character", request=what)
    return data


def name(value: Text, what: str) -> bytes:
    """A job name: the service takes any bytes, and jobs() decodes the ones
    that are no UTF-8 as surrogates (surrogateescape), which turn back into
    the same bytes here; a name from jobs() always names its job."""
    return text(value, what, errors="surrogateescape")


def path(value: Path) -> bytes:
    """A file path as the bytes the library takes."""
    value = os.fspath(value)
    if isinstance(value, bytes):
        return value
    if sys.platform == "win32":
        # The library takes the path as UTF-8 on Windows.
        return value.encode("utf-8")
    return os.fsencode(value)


def address(value: Address) -> bytes:
    """Four bytes from bytes, a sequence of four ints, or "a.b.c.d"."""
    if isinstance(value, (str, ipaddress.IPv4Address)):
        try:
            return ipaddress.IPv4Address(value).packed
        except ValueError as error:
            raise InvalidArgumentError(f"net_connect: {error}", request="net_connect") from None
    try:
        data = bytes(value)
    except (TypeError, ValueError) as error:
        raise InvalidArgumentError(f"net_connect: the address is not 4 bytes: {error}", request="net_connect") from None
    if len(data) != 4:
        raise InvalidArgumentError(f"net_connect: the address must be 4 bytes, not {len(data)}", request="net_connect")
    return data


def in_range(value: int, low: int, high: int, what: str) -> int:
    """An integer within low..high; a float is refused, not truncated."""
    value = operator.index(value)
    if not low <= value <= high:
        raise InvalidArgumentError(f"{what} must be in {low}..{high}, not {value}", request=what)
    return value


def timeout_ms(seconds: float | None, no_limit: int) -> int:
    """A time limit in seconds (None: none) as the library's milliseconds."""
    if seconds is None:
        return no_limit
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(seconds).__name__}")
    if not 0 <= seconds < no_limit / 1000:
        raise InvalidArgumentError(f"timeout must be 0 to {no_limit // 1000} seconds, not {seconds}", request="timeout")
    return int(round(seconds * 1000))
