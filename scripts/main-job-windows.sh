#!/usr/bin/env bash
# The main job on Windows, under wine64: the mingw-w64 cross build, then the
# same session as scripts/main-job.sh. From a scratch directory that holds
# only "OstrilanDriver.exe" (which the first Connect starts with
# CreateProcessW), ostrilan.exe adds a job, runs it, lists the jobs, fetches
# its measurements and a sample, reads the log, shows a message and
# terminates the service; the example program then links and terminates
# once more. Afterwards no service process may be left and nothing may
# listen on 127.0.0.1:8889. The programs find OstrilanDriverAPI.dll beside
# them, as on Windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/win-main}
"$root/scripts/install-dependencies.sh" --windows
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DOSTRILAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

prefix=$build/wine-prefix
wineserver=${OSTRILAN_WINE_DIR:-/usr/lib/wine}/wineserver
export WINEPREFIX=$prefix WINEDEBUG=-all
scratch=$(mktemp -d)
stop_server() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
}
trap 'stop_server; rm -rf "$scratch"' EXIT
mkdir -p "$prefix"
stop_server
"$wineserver" -p </dev/null >/dev/null 2>&1
"$root/scripts/wine-run.sh" "$prefix" cmd /c exit 0 </dev/null >/dev/null 2>&1

cp "$build/bin/OstrilanDriver.exe" "$scratch/"
cd "$scratch"
if "$root/scripts/port-8889-busy.sh"; then
  echo "main job (Windows): something already listens on 127.0.0.1:8889" >&2
  exit 1
fi

# Wine shows the started service as a process whose command names
# OstrilanDriver.exe; only those of this prefix count.
service_processes() {
  local pid
  for pid in $(pgrep -f 'OstrilanDriver\.exe' || true); do
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$prefix"; then
      ps -o stat= -p "$pid" || true
    fi
  done
}
check_service_gone() {  # <what ended it>
  for _ in $(seq 50); do
    [[ -z "$(service_processes)" ]] && ! "$root/scripts/port-8889-busy.sh" && return 0
    sleep 0.1
  done
  if [[ -n "$(service_processes)" ]]; then
    echo "main job (Windows): the service still runs after $1" >&2
  else
    echo "main job (Windows): something still listens on 127.0.0.1:8889 after $1" >&2
  fi
  exit 1
}

run() { "$root/scripts/wine-run.sh" "$prefix" "$@"; }
run "$build/bin/ostrilan.exe" session --job main-job --data "samples=4 red solid" --sample 2 \
  --message "main job finished"
check_service_gone "ostrilan session"

run "$build/bin/remote_session.exe"
check_service_gone "remote_session"
echo "main job (Windows): a whole session through ostrilan, then the example; no service process or listener left"
