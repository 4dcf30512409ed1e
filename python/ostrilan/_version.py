"""The package's version: the project's, from the file VERSION at the root of
the source tree. A built package holds this file with the version written
in (see setup.py), so nothing outside the package is read once installed."""

from __future__ import annotations

import os


def _from_source_tree() -> str:
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        with open(os.path.join(here, "..", "..", "VERSION"), encoding="ascii") as file:
            return file.read().strip()
    except OSError:
        return "0+unknown"  # a copy of the package without the project around it


__version__ = _from_source_tree()
