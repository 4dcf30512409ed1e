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

stage "API reference: every public name documented"
"$root/scripts/docs.sh"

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

# Packed from the two trees above (no build of their own), then installed and
# run from their own contents. The sessions use 8889: in a private loopback
# where the machine allows one (a container may not), else as the suites do.
stage "packages: the .deb, the tarball and the Windows zip, installed and run"
OSTRILAN_LINUX_BUILD=$root/build/test-release OSTRILAN_WINDOWS_BUILD=$root/build/test-mingw "$root/scripts/package.sh"
export OSTRILAN_WINE_PREFIX=$root/build/test-mingw/wine-prefix
if unshare -n true 2>/dev/null; then
  unshare -n bash -c 'ip link set lo up && exec "$1"' test-packages "$root/scripts/test-packages.sh"
else
  "$root/scripts/test-packages.sh"
fi
stage "all tests passed"
