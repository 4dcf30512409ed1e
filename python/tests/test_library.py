"""Finding and loading the library, its version, and result codes as exceptions."""

import builtins
import os
import re
import shutil
import subprocess
import sys

import pytest

import ostrilan
from ostrilan import _capi, errors

PACKAGE = os.path.dirname(ostrilan.__file__)


@pytest.fixture
def package_copy(tmp_path):
    """A copy of the package in a folder of its own: (folder, package folder)."""
    shutil.copytree(PACKAGE, tmp_path / "ostrilan", ignore=shutil.ignore_patterns("*.so*", "*.dll", "__pycache__"))
    return tmp_path, tmp_path / "ostrilan"


def load_in_fresh_python(folder, library_variable):
    """Which file a new interpreter loads: (exit code, output)."""
    environment = {key: value for key, value in os.environ.items() if key != "OSTRILAN_LIBRARY"}
    environment["PYTHONPATH"] = str(folder)
    if library_variable is not None:
        environment["OSTRILAN_LIBRARY"] = library_variable
    code = "import ostrilan, ostrilan._capi as c; print(c.lib()._name); print(ostrilan.__version__)"
    done = subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout + done.stderr


def test_beside_the_package(library, package_copy):
    folder, package = package_copy
    name = "OstrilanDriverAPI.dll" if sys.platform == "win32" else "libOstrilanDriverAPI.so.0"
    shutil.copy(library._name, package / name)
    code, output = load_in_fresh_python(folder, None)
    assert code == 0, output
    assert output.splitlines()[0] == str(package / name)


@pytest.mark.parametrize(
    "variable, message",
    [
        ("{folder}/missing.so", "missing.so"),
        ("/bin/sh", "/bin/sh"),  # a file, but no library
        ("{math}", "has no ostrilan_result_text"),  # a library, but without the C interface
    ],
    ids=["missing file", "not a library", "another library"],
)
def test_named_library_that_does_not_load(library, package_copy, variable, message):
    folder, package = package_copy
    if sys.platform == "win32":
        pytest.skip("POSIX file names")
    # The variable wins over a good copy beside the package.
    shutil.copy(library._name, package / "libOstrilanDriverAPI.so")
    import ctypes.util

    variable = variable.format(folder=folder, math=ctypes.util.find_library("m") or "libm.so.6")
    code, output = load_in_fresh_python(folder, variable)
    assert code != 0 and "OSError" in output and message in output


def test_without_a_library_the_package_imports_and_the_first_call_says_where_it_looked(tmp_path):
    # The source tree's layout: the package reads ../../VERSION.
    folder, package = tmp_path / "python", tmp_path / "python" / "ostrilan"
    shutil.copytree(PACKAGE, package, ignore=shutil.ignore_patterns("*.so*", "*.dll", "__pycache__"))
    shutil.copy(os.path.join(PACKAGE, "..", "..", "VERSION"), tmp_path / "VERSION")
    environment = {key: value for key, value in os.environ.items() if key != "OSTRILAN_LIBRARY"}
    environment["PYTHONPATH"] = str(folder)
    code = "import ostrilan, pydoc; pydoc.render_doc(ostrilan); print(ostrilan.__version__); ostrilan.Driver()"
    done = subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True, timeout=60)
    if "OSError" not in done.stderr and done.returncode == 0:
        pytest.skip("the system's search finds an OstrilanDriverAPI library")
    assert done.stdout.strip() == ostrilan.__version__
    assert "OSError" in done.stderr and str(package) in done.stderr and "OSTRILAN_LIBRARY" in done.stderr


def test_one_version_for_the_project_the_package_and_the_library(library):
    with open(os.path.join(PACKAGE, "..", "..", "VERSION"), encoding="ascii") as file:
        assert ostrilan.__version__ == file.read().strip()
    assert re.fullmatch(r"\d+\.\d+\.\d+", ostrilan.version())
    assert ostrilan.version() == ostrilan.__version__


@pytest.mark.parametrize(
    "result, cls, builtin",
    [
        (_capi.NOT_CONNECTED, ostrilan.NotConnectedError, None),
        (_capi.LINK_BROKEN, ostrilan.LinkBrokenError, builtins.ConnectionError),
        (_capi.TIMED_OUT, ostrilan.TimeoutError, builtins.TimeoutError),
        (_capi.MALFORMED_ANSWER, ostrilan.MalformedAnswerError, None),
        (_capi.NO_MEMORY, ostrilan.OutOfMemoryError, builtins.MemoryError),
        (_capi.INVALID_ARGUMENT, ostrilan.InvalidArgumentError, builtins.ValueError),
        (99, ostrilan.Error, None),
    ],
)
def test_result_becomes_its_exception(library, result, cls, builtin):
    raised = errors.from_result(result, "do_job")
    assert type(raised) is cls and raised.result == result and raised.request == "do_job"
    assert str(raised) == "do_job: " + library.ostrilan_result_text(result).decode()
    if builtin is not None:
        with pytest.raises(builtin):
            raise raised
