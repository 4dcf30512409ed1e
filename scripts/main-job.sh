#!/usr/bin/env bash
# The main job: build, then link to the simulated driver service from a
# scratch directory that holds only "OstrilanDriver.exe" (Connect starts it),
# hand over, terminate it, and check that no service process is left.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/main}
"$root/scripts/install-dependencies.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOSTRILAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$build/tools/OstrilanDriver/OstrilanDriver.exe" "$scratch/"
cd "$scratch"
if "$root/scripts/port-8889-busy.sh"; then
  echo "main job: something already listens on 127.0.0.1:8889" >&2
  exit 1
fi
LD_LIBRARY_PATH="$build/src" "$build/examples/remote_session"
# The service ends on the terminate request; its parent is init, which reaps
# it. Anything still there after five seconds is a leftover or a zombie.
service_processes() { ps -eo stat=,args= | awk '$2 == "./OstrilanDriver.exe" { print $1 }'; }
for _ in $(seq 50); do
  [[ -z "$(service_processes)" ]] && break
  sleep 0.1
done
left=$(service_processes)
if [[ "$left" == Z* ]]; then
  echo "main job: the service left a zombie" >&2
  exit 1
elif [[ -n "$left" ]]; then
  echo "main job: the service is still running" >&2
  exit 1
fi
echo "main job: linked, handed over and terminated; no service process or zombie left"
