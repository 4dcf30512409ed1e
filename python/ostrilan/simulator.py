"""The simulated driver service, OstrilanDriver.exe, that a wheel brings along.

    python -m ostrilan.simulator [--directory DIR] [service options]

runs it in the current directory (or DIR) with the service's own options
(`python -m ostrilan.simulator --help` lists them; docs/driver-service.md
describes them); and

    ostrilan.Driver(service_path=ostrilan.simulator.path())

starts it when nobody listens on 127.0.0.1:8889, so an application can be
developed and tested without the instrument after one pip install.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
from typing import List, Optional

PROGRAM = "OstrilanDriver.exe"


def path() -> str:
    """Returns the simulated service's program: the file named by
    OSTRILAN_SERVICE, else the one the package holds (a wheel's). Raises
    FileNotFoundError, naming where it looked, when there is none (a package
    installed from the source tree holds none: set OSTRILAN_SERVICE)."""
    explicit = os.environ.get("OSTRILAN_SERVICE")
    if explicit:
        return explicit
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), PROGRAM)
    if not os.path.isfile(bundled):
        raise FileNotFoundError(
            f"no simulated service: OSTRILAN_SERVICE is not set and {bundled} does not exist "
            "(a wheel built by scripts/build-wheels.sh holds it)"
        )
    return bundled


def _split(arguments: List[str]) -> tuple[Optional[str], List[str]]:
    """(--directory's value, the service's own options)."""
    directory = None
    rest: List[str] = []
    words = iter(arguments)
    for word in words:
        if word == "--directory":
            directory = next(words, None)
            if directory is None:
                raise SystemExit("ostrilan.simulator: --directory needs a folder")
        elif word.startswith("--directory="):
            directory = word.split("=", 1)[1]
        else:
            rest.append(word)
    return directory, rest


def main(arguments: Optional[List[str]] = None) -> int:
    """Runs the service until it ends; returns its exit status (130 after Ctrl-C)."""
    directory, rest = _split(sys.argv[1:] if arguments is None else arguments)
    try:
        program = path()
    except FileNotFoundError as error:
        print(f"ostrilan.simulator: {error}", file=sys.stderr)
        return 2
    service = subprocess.Popen([program, *rest], cwd=directory)
    try:
        return service.wait()
    except KeyboardInterrupt:
        # A terminal's Ctrl-C reached the service too; a signal sent to this
        # process alone did not, so it is passed on.
        if os.name == "posix":
            service.send_signal(signal.SIGINT)
        else:
            service.terminate()
        try:
            service.wait(5)
        except subprocess.TimeoutExpired:
            service.kill()
            service.wait()
        return 130


if __name__ == "__main__":
    sys.exit(main())
