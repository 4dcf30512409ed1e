"""plot_spectra on records made here: no library and no service needed."""

import numpy as np
import pytest

import ostrilan

image = pytest.importorskip("matplotlib.image")

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def records(angles):
    count = len(angles)
    spectra = np.linspace(0.1, 0.9, 31, dtype=np.float32) * np.arange(1, count + 1, dtype=np.float32)[:, None] / count
    zeros = np.zeros(count, np.float32)
    return ostrilan.Measurements(
        np.array(angles, np.int32), spectra, np.zeros(count, np.int64), np.ones(count, np.int32),
        zeros, zeros, zeros, {},
    )


@pytest.mark.parametrize(
    "angles, wavelengths",
    [([15, 25, 45, 75, 110], None), ([45], range(400, 710, 10)), (list(range(0, 180, 5)), np.linspace(380, 780, 31))],
    ids=["indices", "one angle, wavelengths", "many angles"],
)
def test_writes_a_png(tmp_path, angles, wavelengths):
    path = tmp_path / "spectra.png"
    ostrilan.plot_spectra(records(angles), path, wavelengths=wavelengths)
    assert path.read_bytes()[:8] == PNG_SIGNATURE
    height, width, _ = image.imread(path).shape
    assert (width, height) == (800, 500)


def test_writes_a_png_whatever_the_file_name(tmp_path):
    path = tmp_path / "spectra.pdf"
    ostrilan.plot_spectra(records([15]), str(path))
    assert path.read_bytes()[:8] == PNG_SIGNATURE


@pytest.mark.parametrize(
    "measurements, wavelengths",
    [(records([]), None), (records([15]), range(400, 700, 10)), (records([15]), [])],
    ids=["no spectrum", "30 wavelengths", "no wavelengths"],
)
def test_refuses(tmp_path, measurements, wavelengths):
    path = tmp_path / "spectra.png"
    with pytest.raises(ValueError):
        ostrilan.plot_spectra(measurements, path, wavelengths=wavelengths)
    assert not path.exists()

