"""The build of the ostrilan package: its version comes from the project's
file VERSION (one folder up), and a package folder that holds the library
(and the simulated service) builds a platform wheel.

    pip install --no-build-isolation ./python       # the package alone: py3-none-any
    scripts/build-wheels.sh                          # with the binaries: see there

OSTRILAN_WHEEL_PLATFORM names the platform tag of a wheel with binaries
(win_amd64 for the Windows one); without it the tag is this machine's, as
the `packaging` library gives it (manylinux_2_36_x86_64 on Debian 12).
"""

import glob
import os

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
BINARIES = ["libOstrilanDriverAPI.so*", "OstrilanDriverAPI.dll", "OstrilanDriver.exe"]


def project_version():
    with open(os.path.join(HERE, "..", "VERSION"), encoding="ascii") as file:
        return file.read().strip()


def has_binaries():
    return any(glob.glob(os.path.join(HERE, "ostrilan", pattern)) for pattern in BINARIES)


class BuildWithVersion(build_py):
    """Writes the version into the built package's _version.py: installed,
    the package reads nothing outside itself."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "ostrilan", "_version.py")
        with open(target, "w", encoding="ascii") as file:
            file.write(f'"""The package\'s version, written by the build."""\n\n__version__ = "{project_version()}"\n')


commands = {"build_py": BuildWithVersion}

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: pip install builds none either
    bdist_wheel = None

if bdist_wheel is not None:

    class PlatformWheel(bdist_wheel):
        """A wheel that holds the library is no pure one: it is tagged
        py3-none-PLATFORM (ctypes needs no particular Python) and unpacked
        into platlib."""

        def get_tag(self):
            if not has_binaries():
                return super().get_tag()
            platform = os.environ.get("OSTRILAN_WHEEL_PLATFORM")
            if not platform:
                from packaging.tags import platform_tags

                platform = next(iter(platform_tags()))
            return "py3", "none", platform

    commands["bdist_wheel"] = PlatformWheel



class BinaryDistribution(Distribution):
    """A package with the library in it: installed into platlib, and its
    wheel's root is no pure one (Root-Is-Purelib: false)."""

    def has_ext_modules(self):
        return True


setup(
    version=project_version(),
    cmdclass=commands,
    distclass=BinaryDistribution if has_binaries() else Distribution,
)
