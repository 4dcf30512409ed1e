#!/usr/bin/env bash
# Runs a program of the Windows cross build under wine64:
#   wine-run.sh <wine prefix> <program.exe> [arguments...]
# The prefix is private to the build directory; the first run creates it
# (under a lock, since CTest starts several programs at once).
set -euo pipefail
prefix=$1
shift
wine=${OSTRILAN_WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The marker is ours: wine writes its registry files only when its server
# saves them, which may be long after the prefix is usable.
ready=$prefix/.ostrilan-prefix-ready
if [[ ! -f "$ready" ]]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [[ ! -f "$ready" ]]; then
      "$wine" wineboot -i >/dev/null 2>&1
      touch "$ready"
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
