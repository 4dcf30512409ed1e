#!/usr/bin/env bash
# Every test: the Linux build (and, with ASan/UBSan, the same suite again).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-dependencies.sh"
jobs=$(nproc)

run_suite() {  # <build dir> <cmake args...>
  local build=$1; shift
  cmake -S "$root" -B "$build" -DOSTRILAN_WERROR=ON "$@" >/dev/null
  cmake --build "$build" -j"$jobs"
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600
}

echo "== Linux: release build"
run_suite "$root/build/test-release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== Linux: address and undefined-behaviour sanitizers"
run_suite "$root/build/test-asan" -DCMAKE_BUILD_TYPE=Debug "-DOSTRILAN_SANITIZE=address;undefined"
echo "all tests passed"
