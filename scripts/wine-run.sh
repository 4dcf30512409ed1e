#!/usr/bin/env bash
# Runs a program of the Windows cross build under wine64:
#   wine-run.sh <wine prefix> <program.exe> [arguments...]
# The prefix is private to the build directory; the first run creates it.
#
# The first program of a new wine server starts the prefix's own services
# (services.exe, explorer.exe, ...), which inherit that program's standard
# streams and live as long as the server; CTest would wait for them to let go
# of a test's output pipe. So each server's first program is a trivial one
# with none of our streams, run under a lock while other programs wait. A
# server that this script starts stays 60 seconds after its last program;
# scripts that run many programs keep one alive (wineserver -p) for the run.
set -euo pipefail
prefix=$1
shift
wine_dir=${OSTRILAN_WINE_DIR:-/usr/lib/wine}
wine=$wine_dir/wine64
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="

# The marker is ours: wine writes its registry files only when its server
# saves them, which may be long after the prefix is usable.
ready=$prefix/.ostrilan-prefix-ready
# The pid of the server that ran our trivial first program.
warm=$prefix/.ostrilan-warm-server

# The pid of the running server of this prefix, or nothing.
prefix_server() {
  local pid
  for pid in $(pgrep -x wineserver64 || true); do
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$prefix"; then
      echo "$pid"
      return
    fi
  done
}

server_is_warm() {
  local pid
  pid=$(prefix_server)
  [[ -n "$pid" && -f "$warm" && "$(cat "$warm")" == "$pid" ]]
}

if [[ ! -f "$ready" ]] || ! server_is_warm; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [[ ! -f "$ready" ]]; then
      "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&-
      touch "$ready"
    fi
    if ! server_is_warm; then
      # Neither the server nor the services get our streams or the lock.
      [[ -n "$(prefix_server)" ]] || "$wine_dir/wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-
      "$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
      prefix_server >"$warm"
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
