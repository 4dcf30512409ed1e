"""A chart of the spectra of a measurement result.

matplotlib is imported only when a chart is drawn, and through its
object-oriented interface with the Agg canvas: drawing one never changes
the backend or the figures of a program that uses pyplot itself.
"""

from __future__ import annotations

from typing import IO, Iterable, Optional

import numpy as np

from . import _arguments as arguments
from . import _capi
from .records import Measurements


def plot_spectra(
    measurements: Measurements,
    path: arguments.Path | IO[bytes],
    wavelengths: Optional[Iterable[float]] = None,
    title: Optional[str] = None,
) -> None:
    """Writes a PNG chart to `path` (a file name or a binary file object):
    one curve per angle, the spectrum's values on the y axis.

    On the x axis is the index 0..30 of each value, or the wavelength the
    caller gives for it in `wavelengths` (31 numbers, e.g. range(400, 710, 10)):
    the service's answer does not say which wavelengths the values belong to.

    Returns None. Raises ValueError when the measurements hold no spectrum
    or `wavelengths` are not 31 numbers, ImportError without matplotlib, and
    OSError when the file cannot be written.
    """
    spectra = np.asarray(measurements.spectra)
    angles = np.asarray(measurements.angles)
    if spectra.shape[0] == 0:
        raise ValueError("plot_spectra: the measurements hold no spectrum")
    if wavelengths is None:
        x = np.arange(_capi.SPECTRUM_SIZE)
        x_label = "spectrum index"
    else:
        x = np.asarray(list(wavelengths), dtype=float)
        if x.shape != (_capi.SPECTRUM_SIZE,):
            raise ValueError(f"plot_spectra: {_capi.SPECTRUM_SIZE} wavelengths wanted, not {x.size}")
        x_label = "wavelength"

    from matplotlib.backends.backend_agg import FigureCanvasAgg  # type: ignore[import]
    from matplotlib.figure import Figure  # type: ignore[import]

    figure = Figure(figsize=(8, 5), dpi=100)
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    for angle, spectrum in zip(angles.tolist(), spectra):
        axes.plot(x, spectrum, marker=".", label=f"angle {angle}")
    axes.set_xlabel(x_label)
    axes.set_ylabel("value")
    if title is not None:
        axes.set_title(title)
    axes.grid(True, alpha=0.3)
    axes.legend(fontsize="small", ncol=1 + (len(angles) - 1) // 10)
    figure.tight_layout()
    figure.savefig(path, format="png")
