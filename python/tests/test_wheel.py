"""The wheels of scripts/build-wheels.sh, in the folder OSTRILAN_WHEELS names:
the Linux one installed into a fresh virtual environment runs a whole
session against its own simulated service; the Windows one holds what it
must, tagged as it must be."""

import base64
import glob
import hashlib
import os
import subprocess
import sys
import zipfile

import pytest

WHEELS = os.environ.get("OSTRILAN_WHEELS")
pytestmark = pytest.mark.skipif(not WHEELS, reason="set OSTRILAN_WHEELS to the folder of scripts/build-wheels.sh")
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def project_version():
    with open(os.path.join(ROOT, "VERSION"), encoding="ascii") as file:
        return file.read().strip()


def wheel_named(platform_pattern):
    found = glob.glob(os.path.join(WHEELS, f"ostrilan-{project_version()}-py3-none-{platform_pattern}.whl"))
    assert len(found) == 1, f"wheels in {WHEELS}: {os.listdir(WHEELS)}"
    return found[0]


def check_wheel(path, binaries, platform):
    """The wheel's metadata, its RECORD and the files it must hold."""
    with zipfile.ZipFile(path) as wheel:
        names = wheel.namelist()
        info = f"ostrilan-{project_version()}.dist-info"
        metadata = wheel.read(f"{info}/WHEEL").decode()
        assert "Root-Is-Purelib: false" in metadata
        assert f"Tag: py3-none-{platform}" in metadata
        for name in ["py.typed", "simulator.py", "aio.py", *binaries]:
            assert f"ostrilan/{name}" in names
        # Installed, the package reads its version from itself.
        assert f'__version__ = "{project_version()}"' in wheel.read("ostrilan/_version.py").decode()
        recorded = {}
        for line in wheel.read(f"{info}/RECORD").decode().splitlines():
            name, digest, _size = line.rsplit(",", 2)
            recorded[name] = digest
        assert set(recorded) == set(names)
        for name, digest in recorded.items():
            if digest:
                actual = base64.urlsafe_b64encode(hashlib.sha256(wheel.read(name)).digest()).rstrip(b"=").decode()
                assert digest == "sha256=" + actual, name
        return wheel, names


def test_the_windows_wheel_holds_the_dll_and_the_service():
    path = wheel_named("win_amd64")
    wheel, names = check_wheel(path, ["OstrilanDriverAPI.dll", "OstrilanDriver.exe"], "win_amd64")
    with zipfile.ZipFile(path) as wheel:
        for name in ("ostrilan/OstrilanDriverAPI.dll", "ostrilan/OstrilanDriver.exe"):
            assert wheel.read(name)[:2] == b"MZ", name
    assert not [name for name in names if ".so" in name]


SESSION = r"""
import os, sys, ostrilan, ostrilan.simulator, ostrilan._capi
assert "OSTRILAN_LIBRARY" not in os.environ and "OSTRILAN_SERVICE" not in os.environ
package = os.path.dirname(ostrilan.__file__)
assert ostrilan._capi.lib()._name.startswith(package), ostrilan._capi.lib()._name
assert ostrilan.simulator.path().startswith(package)
with ostrilan.Driver(service_path=ostrilan.simulator.path(), timeout=30) as driver:
    driver.add_job("wheel", "samples=2")
    driver.do_job("wheel")
    result = driver.measure("wheel")
    assert len(result) > 0 and result.spectra.shape == (len(result), 31)
    assert [job.signed_value for job in driver.jobs() if job.name == "wheel"] == [1]
    driver.terminate()
print(ostrilan.__version__, ostrilan.version())
"""


def test_the_linux_wheel_runs_a_session_from_a_fresh_environment(tmp_path):
    if sys.platform != "linux":
        pytest.skip("the Linux wheel")
    path = wheel_named("*linux*_x86_64")
    check_wheel(path, ["libOstrilanDriverAPI.so.0", "OstrilanDriver.exe"], os.path.basename(path)[:-4].split("-")[-1])
    # Debian's python3, with its numpy; nothing of the source tree.
    environment = {key: value for key, value in os.environ.items() if not key.startswith(("OSTRILAN_", "PYTHON"))}
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    python = str(venv / "bin" / "python")
    subprocess.run(
        [python, "-m", "pip", "install", "--quiet", "--no-index", "--no-deps", path],
        check=True, env=environment, timeout=120,
    )
    work = tmp_path / "elsewhere"
    work.mkdir()
    done = subprocess.run(
        [python, "-c", SESSION], cwd=work, env=environment, capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.split() == [project_version()] * 2
    # The bundled service also runs on its own.
    shown = subprocess.run(
        [python, "-m", "ostrilan.simulator", "--directory", str(work), "--help"],
        cwd=work, env=environment, capture_output=True, text=True, timeout=60,
    )
    assert shown.returncode == 0 and "--measure-delay-ms" in shown.stdout + shown.stderr
