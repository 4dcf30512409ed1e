#!/usr/bin/env bash
# The Windows stage: the mingw-w64 cross build with warnings as errors, then
# the whole test suite under wine64 in the same CTest configuration as the
# Linux builds. The wine prefix is private to the build directory, and one
# wine server is kept alive for the run and stopped at the end, also when a
# step fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/test-mingw}
jobs=$(nproc)
"$root/scripts/install-dependencies.sh" --windows

echo "== Windows: mingw-w64 cross build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRILAN_WERROR=ON >/dev/null
# With OSTRILAN_BUILD_LOG (scripts/test-all.sh sets it) the build's progress
# goes to that file, and only a failed build shows its last lines.
if [[ -z ${OSTRILAN_BUILD_LOG:-} ]]; then
  cmake --build "$build" -j"$jobs"
elif ! cmake --build "$build" -j"$jobs" >>"$OSTRILAN_BUILD_LOG" 2>&1; then
  tail -40 "$OSTRILAN_BUILD_LOG" >&2
  echo "test-windows: the build failed; the whole output is in $OSTRILAN_BUILD_LOG" >&2
  exit 1
fi

echo "== Windows: the test suite under wine64"
# The prefix that the build's emulator (scripts/wine-run.sh) uses.
prefix=$build/wine-prefix
wineserver=${OSTRILAN_WINE_DIR:-/usr/lib/wine}/wineserver
export WINEPREFIX=$prefix WINEDEBUG=-all
stop_server() {
  # Ends every program still running in the prefix, then the server.
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
}
trap stop_server EXIT
mkdir -p "$prefix"
stop_server  # a server left by an earlier run would not be ours to keep
# Kept alive for the whole run; started without our streams, which CTest's
# output would otherwise wait for.
"$wineserver" -p </dev/null >/dev/null 2>&1
# Makes the prefix on the first run (about ten seconds) and gives the server
# its first program before the tests arrive in parallel.
"$root/scripts/wine-run.sh" "$prefix" cmd /c exit 0 </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600
echo "Windows tests passed"
