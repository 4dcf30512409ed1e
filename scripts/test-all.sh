#!/usr/bin/env bash
# Every test: the Linux build, the same suite under ASan/UBSan and under
# TSan, a short fuzzing run, and the Windows cross build under wine64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-dependencies.sh" --windows --python --capture
jobs=$(nproc)

configure_and_build() {  # <build dir> <cmake args...>
  local build=$1; shift
  cmake -S "$root" -B "$build" -DOSTRILAN_WERROR=ON "$@" >/dev/null
  cmake --build "$build" -j"$jobs"
}

stage() { echo "== $* ($(date +%T))"; }

stage "formatting"
"$root/scripts/check-format.sh"

stage "Linux: release build"
configure_and_build "$root/build/test-release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$root/build/test-release" --output-on-failure -j"$jobs" --timeout 600

stage "Linux: address and undefined-behaviour sanitizers"
configure_and_build "$root/build/test-asan" -DCMAKE_BUILD_TYPE=Debug "-DOSTRILAN_SANITIZE=address;undefined"
ctest --test-dir "$root/build/test-asan" --output-on-failure -j"$jobs" --timeout 600

# Threads run in most of the suite: the pool's workers, the listener, handler
# dispatch, the simulated service with its concurrent clients, the test peers
# and the drivers on threads of their own; so all of it runs under TSan.
stage "Linux: thread sanitizer"
configure_and_build "$root/build/test-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRILAN_SANITIZE=thread
ctest --test-dir "$root/build/test-tsan" --output-on-failure -j"$jobs" --timeout 600

stage "fuzzing: a short run of every fuzz target"
"$root/scripts/fuzz-smoke.sh"

stage "Windows: mingw-w64 cross build under wine64"
"$root/scripts/test-windows.sh"

# From the release and mingw builds above: the Linux wheel runs a session
# from a fresh virtual environment, the Windows wheel's contents are checked.
stage "Python wheels"
"$root/scripts/build-wheels.sh" "$root/build/test-release" "$root/build/test-mingw" "$root/build/wheels"
OSTRILAN_WHEELS=$root/build/wheels PYTHONPATH=$root/python PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/python/tests/test_wheel.py"
stage "all tests passed"
