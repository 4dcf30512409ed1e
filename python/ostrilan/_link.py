"""The thread on which a driver's calls run, one after the other.

Every call of a driver into the library runs on a thread of the driver's
own, never on the caller's: the caller only waits, and a caller that waits
can be interrupted (Ctrl-C, a cancelled asyncio task) while the library
still waits for the service. What becomes of the call then is the
driver's choice: it waits for the answer, or drops the link.

The library's driver is used by this one thread only, as the C interface
asks of each ostrilan_driver.
"""

from __future__ import annotations

import ctypes
import queue
import threading
from typing import Any, Callable, Generic, List, Optional, TypeVar, Union

from .errors import NotConnectedError

T = TypeVar("T")
#: An ostrilan_driver pointer.
Handle = Any


class Call(Generic[T]):
    """One request on its way: `body(handle)` runs on the link's thread, and
    its value or exception waits here for whoever asked."""

    def __init__(self, request: str, body: Callable[[Handle], T]) -> None:
        self.request = request
        self._body = body
        # Held until the call is done: a bare lock is the cheapest thing for
        # another thread to wait on (an Event adds a condition variable).
        self._pending = threading.Lock()
        self._pending.acquire()
        self._done = False
        self._guard = threading.Lock()
        self._started = False
        self._withdrawn = False
        self._value: Optional[T] = None
        self._error: Optional[BaseException] = None
        self._callbacks: List[Callable[[], None]] = []

    def done(self) -> bool:
        """True once the call has its value or exception (or was withdrawn)."""
        return self._done

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Waits until the call is done, at most `timeout` seconds (None: no
        limit); True when it is. A signal's handler may interrupt it."""
        if self._done:
            return True
        if not self._pending.acquire(timeout=-1 if timeout is None else timeout):
            return False
        self._pending.release()
        return True

    def withdraw(self) -> bool:
        """True when the call had not begun and now never will."""
        with self._guard:
            newly = not self._started and not self._done and not self._withdrawn
            self._withdrawn = self._withdrawn or newly
        if newly:
            self.fail(NotConnectedError(f"{self.request}: withdrawn before it was sent", request=self.request))
        return self._withdrawn

    def run(self, handle: Handle) -> None:
        with self._guard:
            if self._withdrawn:
                return
            self._started = True
        try:
            self._value = self._body(handle)
        except BaseException as error:  # handed to the caller by result()
            self._error = error
        self._finish()

    def fail(self, error: BaseException) -> None:
        self._error = error
        self._finish()

    def _finish(self) -> None:
        with self._guard:
            if self._done:
                return
            self._done = True
            callbacks, self._callbacks = self._callbacks, []
        self._pending.release()
        for callback in callbacks:
            callback()

    def add_done_callback(self, callback: Callable[[], None]) -> None:
        """Runs `callback()` once the call is done: on the link's thread, or
        here when it already is."""
        with self._guard:
            if not self._done:
                self._callbacks.append(callback)
                return
        callback()

    def result(self) -> T:
        """The body's value; raises what the body raised."""
        if self._error is not None:
            raise self._error
        return self._value  # type: ignore[return-value]  # set by run(), T may be None


class _End:
    def __init__(self) -> None:
        self.done = threading.Event()


class Link:
    """One ostrilan_driver and the thread that makes its calls in order.

    The thread starts with the first call and ends with end(), which frees
    the driver after the calls queued before it. A dropped link still ends
    the call it is in, but runs none of the calls queued behind it."""

    def __init__(self, lib: ctypes.CDLL, handle: Handle) -> None:
        self._lib = lib
        self.handle = handle
        self._queue: queue.SimpleQueue[Union[Call[Any], _End]] = queue.SimpleQueue()
        self._guard = threading.Lock()
        self._thread: Optional[threading.Thread] = None
        self._ended = False
        self.dropped = False
        #: Held while a call runs: repr() looks without waiting.
        self.busy = threading.Lock()

    def submit(self, call: Call[Any]) -> None:
        with self._guard:
            if self._ended:
                call.fail(NotConnectedError(f"{call.request}: the driver is closed", request=call.request))
                return
            if self._thread is None:
                # A daemon: a call that never ends must not keep the program alive.
                self._thread = threading.Thread(target=self._serve, name="ostrilan driver", daemon=True)
                self._thread.start()
            self._queue.put(call)

    def _serve(self) -> None:
        while True:
            item = self._queue.get()
            if isinstance(item, _End):
                self._lib.ostrilan_driver_free(self.handle)
                item.done.set()
                return
            if self.dropped:
                reason = f"{item.request}: not connected (the link was dropped after an interrupted request)"
                item.fail(NotConnectedError(reason, request=item.request))
                continue
            with self.busy:
                item.run(self.handle)
            # Not kept while waiting for the next: the call holds its result,
            # and a measurement's arrays must be able to free their answer.
            del item

    def end(self, wait: bool) -> None:
        """Takes no more calls; the driver is freed once those queued are done.
        With `wait`, returns after that (unless called on the link's thread)."""
        with self._guard:
            if self._ended:
                return
            self._ended = True
            thread = self._thread
            if thread is None:
                self._lib.ostrilan_driver_free(self.handle)
                return
            end = _End()
            self._queue.put(end)
        if wait and threading.get_ident() != thread.ident:
            end.done.wait()

    def drop(self) -> None:
        """Gives the link up while a call may still wait in the library: its
        answer, if it comes, is thrown away with the driver."""
        self.dropped = True
        self.end(wait=False)
