"""AsyncDriver: the requests of a Driver as coroutines, for asyncio.

    import asyncio, ostrilan.aio

    async def main():
        async with ostrilan.aio.AsyncDriver("./OstrilanDriver.exe", timeout=120) as driver:
            await driver.add_job("white", "samples=5")
            await driver.do_job("white")
            return await driver.measure("white")

    asyncio.run(main())

Each driver's calls run in order on one thread of its own, so the event loop
never waits for the service and several drivers measure at once. Cancelling
a task that awaits do_job cancels the measurement on the service (a Cancel on
a short link of its own) and takes do_job's answer, so the link stays
usable; the task then ends with CancelledError. Cancelling any other awaited
request drops the driver's link (its answer could no longer be told from the
next one's): later requests raise NotConnectedError until connect().
"""

from __future__ import annotations

import asyncio
from types import TracebackType
from typing import List, Optional, Type, TypeVar

from . import _arguments as arguments
from . import _capi
from . import _requests as requests
from ._link import Call, Link
from .driver import ANSWER_AFTER_CANCEL_S, Driver
from .errors import Error
from .records import Job, Measurements

T = TypeVar("T")

__all__ = ["AsyncDriver"]


class AsyncDriver:
    """A link to the driver service whose requests are coroutines.

    The arguments are Driver's: `service_path` the program started when
    nobody listens, `timeout` the time limit of every request in seconds
    (None: none), `record` a pcap file of every frame. Each coroutine
    returns and raises what the Driver method of the same name does (see
    help(ostrilan.Driver)); the request is made on the driver's own thread.
    """

    def __init__(
        self,
        service_path: Optional[arguments.Path] = None,
        timeout: Optional[float] = None,
        record: Optional[arguments.Path] = None,
    ) -> None:
        # Making a driver and opening a recording file do not wait for the service.
        self._driver = Driver(service_path, timeout, record)
        self._lib = self._driver._lib

    async def _perform(self, request: requests.Request[T]) -> T:
        link, call = self._driver._submit(request)
        loop = asyncio.get_running_loop()
        finished = loop.create_future()

        def settle() -> None:
            if not finished.done():
                finished.set_result(None)

        def wake() -> None:
            try:
                loop.call_soon_threadsafe(settle)
            except RuntimeError:  # the loop is closed: nobody waits any more
                pass

        call.add_done_callback(wake)
        try:
            await finished
        except asyncio.CancelledError:
            await self._stop(link, call, request.measures)
            raise
        return call.result()

    async def _stop(self, link: Link, call: Call[T], measures: bool) -> None:
        """As Driver's: a call not begun is withdrawn; a do_job is cancelled
        on the service and its answer awaited a while; otherwise the link is
        dropped. Blocking steps run on the loop's default executor."""
        if call.withdraw() or call.done():
            return
        loop = asyncio.get_running_loop()
        try:
            if measures:
                try:
                    await loop.run_in_executor(None, self._driver._side_cancel)
                except Error:
                    pass  # nothing to cancel, or no service: the answer decides
                await loop.run_in_executor(None, call.wait, ANSWER_AFTER_CANCEL_S)
        finally:
            if not call.done():
                self._driver._drop(link)

    # ---- lifetime --------------------------------------------------------

    async def __aenter__(self) -> AsyncDriver:
        try:
            await self.connect()
        except BaseException:
            self.close()
            raise
        return self

    async def __aexit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def close(self) -> None:
        """Frees the driver; a request still under way frees it when it ends.
        Sends nothing; calling it again does nothing."""
        self._driver._close(wait=False)

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return self._driver.closed

    @property
    def timeout(self) -> Optional[float]:
        """The time limit of every request in seconds, or None; set it with set_timeout()."""
        return self._driver.timeout

    @property
    def service_path(self) -> Optional[str]:
        """The program started when nobody listens; None: the default."""
        return self._driver.service_path

    def __repr__(self) -> str:
        return repr(self._driver).replace("<ostrilan.Driver", "<ostrilan.aio.AsyncDriver", 1)

    # ---- settings --------------------------------------------------------

    async def set_timeout(self, seconds: Optional[float]) -> None:
        """Sets the time limit of the requests that follow (see Driver.timeout)."""
        milliseconds = arguments.timeout_ms(seconds, _capi.NO_TIME_LIMIT)
        await self._perform(requests.set_timeout(self._lib, milliseconds))
        self._driver._timeout, self._driver._timeout_ms = seconds, milliseconds

    async def start_recording(self, path: arguments.Path) -> None:
        """See Driver.start_recording."""
        await self._perform(requests.start_recording(self._lib, path))

    async def stop_recording(self) -> None:
        """See Driver.stop_recording."""
        await self._perform(requests.stop_recording(self._lib))

    async def is_connected(self) -> bool:
        """True while the driver holds a link; False also once a request found
        the link broken or timed out (as Driver.connected)."""
        try:
            return await self._perform(requests.is_connected(self._lib))
        except Error:
            return False

    # ---- requests --------------------------------------------------------

    async def connect(self) -> None:
        """See Driver.connect."""
        await self._perform(requests.connect(self._lib))

    async def net_connect(self, address: arguments.Address) -> None:
        """See Driver.net_connect."""
        await self._perform(requests.net_connect(self._lib, address))

    async def disconnect(self) -> None:
        """See Driver.disconnect."""
        await self._perform(requests.disconnect(self._lib))

    async def terminate(self) -> None:
        """See Driver.terminate."""
        await self._perform(requests.terminate(self._lib))

    async def add_job(self, name: arguments.Text, data: arguments.Text = "", parameter: int = 0) -> None:
        """See Driver.add_job."""
        await self._perform(requests.add_job(self._lib, name, data, parameter))

    async def do_job(self, name: arguments.Text) -> None:
        """See Driver.do_job; cancelling the awaiting task cancels the measurement."""
        await self._perform(requests.do_job(self._lib, name))

    async def delete_job(self, name: arguments.Text) -> None:
        """See Driver.delete_job."""
        await self._perform(requests.delete_job(self._lib, name))

    async def cancel(self) -> None:
        """See Driver.cancel: a Cancel on this driver's own link, queued behind its requests."""
        await self._perform(requests.cancel(self._lib))

    async def cancel_running(self) -> None:
        """See Driver.cancel_running: a Cancel on a short link of its own, not
        queued behind this driver's do_job."""
        await asyncio.get_running_loop().run_in_executor(None, self._driver.cancel_running)

    async def show_message(self, text: arguments.Text) -> None:
        """See Driver.show_message."""
        await self._perform(requests.show_message(self._lib, text))

    async def jobs(self) -> List[Job]:
        """See Driver.jobs."""
        return await self._perform(requests.jobs(self._lib))

    async def measure(self, name: arguments.Text) -> Measurements:
        """See Driver.measure."""
        return await self._perform(requests.measure(self._lib, name))

    async def sample(self, name: arguments.Text, index: int) -> Measurements:
        """See Driver.sample."""
        return await self._perform(requests.sample(self._lib, name, index))

    async def log_bytes(self) -> bytes:
        """See Driver.log_bytes."""
        return await self._perform(requests.log_bytes(self._lib))

    async def log(self) -> str:
        """See Driver.log."""
        return (await self.log_bytes()).decode("utf-8", errors="replace")
