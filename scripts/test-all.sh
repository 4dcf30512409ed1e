#!/usr/bin/env bash
# Every test: the Linux build, the same suite under ASan/UBSan and under
# TSan, a short fuzzing run, the Windows cross build under wine64, and the
# shell blocks of the docs. The builds' progress goes to build/test-all.log
# (a failed build shows its last lines); the end is a table of the stages
# with their times, which names the stage that failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-dependencies.sh" --windows --python --capture --bindings --memcheck --docs
jobs=$(nproc)
mkdir -p "$root/build"
export OSTRILAN_BUILD_LOG=$root/build/test-all.log
: >"$OSTRILAN_BUILD_LOG"
echo "test-all: build progress goes to $OSTRILAN_BUILD_LOG"

configure_and_build() {  # <build dir> <cmake args...>
  local build=$1; shift
  if ! { cmake -S "$root" -B "$build" -DOSTRILAN_WERROR=ON "$@" && cmake --build "$build" -j"$jobs"; } \
    >>"$OSTRILAN_BUILD_LOG" 2>&1; then
    tail -40 "$OSTRILAN_BUILD_LOG" >&2
    echo "test-all: building $build failed; the whole output is in $OSTRILAN_BUILD_LOG" >&2
    return 1
  fi
}

# The stages run so far, their seconds, and the one under way; the summary
# at the end (also after a failure) lists them.
stage_names=()
stage_seconds=()
stage_began=
current=
end_stage() {
  [[ -n $current ]] || return 0
  stage_names+=("$current")
  stage_seconds+=($((EPOCHSECONDS - stage_began)))
  current=
}
stage() {
  end_stage
  current=$*
  stage_began=$EPOCHSECONDS
  echo "== $* ($(date +%T))"
}
summary() {
  local status=$? failed=$current i
  end_stage
  echo "== summary"
  for i in "${!stage_names[@]}"; do
    local result=ok
    [[ $status -ne 0 && ${stage_names[$i]} == "$failed" ]] && result=FAILED
    printf '  %-55s %5d s  %s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" "$result"
  done
  if ((status == 0)); then
    echo "== all tests passed in $((EPOCHSECONDS - all_began)) s"
  else
    echo "== FAILED in stage: ${failed:-before the first stage} (build output in $OSTRILAN_BUILD_LOG)"
  fi
}
all_began=$EPOCHSECONDS
trap summary EXIT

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

# From the release and mingw builds above: the Linux wheel runs a session
# from a fresh virtual environment, the Windows wheel's contents are checked.
stage "Python wheels"
"$root/scripts/build-wheels.sh" "$root/build/test-release" "$root/build/test-mingw" "$root/build/wheels"
OSTRILAN_WHEELS=$root/build/wheels PYTHONPATH=$root/python PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/python/tests/test_wheel.py"

# Packed from the two trees above (no build of their own), then installed and
# run from their own contents. The sessions use 8889: in a private loopback
# where the machine allows one (a container may not), else as the suites do.
stage "packages: the .deb, the tarball and the Windows zip, installed and run"
OSTRILAN_WHEELS=$root/build/wheels OSTRILAN_LINUX_BUILD=$root/build/test-release OSTRILAN_WINDOWS_BUILD=$root/build/test-mingw \
  "$root/scripts/package.sh"
export OSTRILAN_WINE_PREFIX=$root/build/test-mingw/wine-prefix
if unshare -n true 2>/dev/null; then
  unshare -n bash -c 'ip link set lo up && exec "$1"' test-packages "$root/scripts/test-packages.sh"
else
  "$root/scripts/test-packages.sh"
fi

# Last, since the blocks use the trees built above (build/main stands for
# the release build; build/fuzz and the Windows build are linked in too).
stage "docs: the shell blocks of README.md and docs/*.md"
"$root/scripts/check-docs.sh" "$root/build/test-release"
end_stage
