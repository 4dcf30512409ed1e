#!/usr/bin/env bash
# Builds the Python package's wheels from builds made already:
#   ostrilan-VERSION-py3-none-<this machine's tag>.whl  from a Linux build: libOstrilanDriverAPI.so.0, the service
#   ostrilan-VERSION-py3-none-win_amd64.whl             from a mingw build: OstrilanDriverAPI.dll, OstrilanDriver.exe
# Usage: build-wheels.sh [LINUX_BUILD [WINDOWS_BUILD [OUT]]]
# (defaults build/test-release, build/test-mingw, build/wheels). A build
# folder that does not exist is left out; at least one wheel must be made.
# No package index is needed: the build backend is Debian's setuptools and
# wheel, through pip without build isolation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$root/build/test-release}
windows=${2:-$root/build/test-mingw}
out=${3:-$root/build/wheels}
python=/usr/bin/python3
mkdir -p "$out"
rm -f "$out"/ostrilan-*.whl  # wheels of an earlier version or build
out=$(cd "$out" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# <platform tag or empty> <strip program> <file>...: one wheel holding the files.
wheel() {
  local platform=$1 strip=$2; shift 2
  local stage=$scratch/$RANDOM
  mkdir -p "$stage"
  # setup.py reads ../VERSION: the stage keeps the source tree's layout.
  cp "$root/VERSION" "$stage/"
  mkdir "$stage/python"
  cp "$root/python/setup.py" "$root/python/pyproject.toml" "$stage/python/"
  cp -r "$root/python/ostrilan" "$stage/python/"
  rm -rf "$stage/python/ostrilan/__pycache__"
  for file in "$@"; do
    cp -L "$file" "$stage/python/ostrilan/"
    # Without its debugging information the library is a fifth of its size.
    if command -v "$strip" >/dev/null; then "$strip" --strip-debug "$stage/python/ostrilan/$(basename "$file")"; fi
  done
  OSTRILAN_WHEEL_PLATFORM=$platform PYTHONDONTWRITEBYTECODE=1 \
    "$python" -m pip wheel --quiet --no-build-isolation --no-deps --no-cache-dir -w "$out" "$stage/python"
}

made=0
if [[ -d "$linux" ]]; then
  wheel "" strip "$linux/src/libOstrilanDriverAPI.so.0" "$linux/tools/OstrilanDriver/OstrilanDriver.exe"
  made=$((made + 1))
fi
if [[ -d "$windows" ]]; then
  # The mingw build puts programs and the DLL together in bin/.
  dll=$windows/bin/OstrilanDriverAPI.dll service=$windows/bin/OstrilanDriver.exe
  for file in "$dll" "$service"; do
    [[ -f "$file" ]] || { echo "build-wheels.sh: $windows holds no $(basename "$file") in bin/" >&2; exit 1; }
  done
  wheel win_amd64 x86_64-w64-mingw32-strip "$dll" "$service"
  made=$((made + 1))
fi
if ((made == 0)); then
  echo "build-wheels.sh: neither $linux nor $windows exists; build one first" >&2
  exit 1
fi
ls "$out"/ostrilan-*.whl
