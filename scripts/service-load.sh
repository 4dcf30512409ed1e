#!/usr/bin/env bash
# Load experiments on the simulated service (Linux): 1000 idle links, 64
# concurrent whole sessions, 100 slowloris links, each while an honest client
# is timed (bench/ServiceLoad.cpp). Reads the service's threads, resident
# memory and CPU share from /proc meanwhile. Needs a build with
# -DOSTRILAN_BUILD_BENCHMARKS=ON, by default the bench preset's build/bench
# (cmake --preset bench && cmake --build --preset bench). Run it in a
# network namespace of its own:
#   unshare -n bash -c 'ip link set lo up && scripts/service-load.sh build/bench'
set -euo pipefail
build=${1:-build/bench}
seconds=${SECONDS_PER_RUN:-10}
port=8890
service="$build/tools/OstrilanDriver/OstrilanDriver.exe"
load="$build/bench/ServiceLoad"
if [[ ! -x $service || ! -x $load ]]; then
  echo "service-load: $service or $load is missing (a build with -DOSTRILAN_BUILD_BENCHMARKS=ON)" >&2
  exit 1
fi
ulimit -n 8192
# The service's diagnostics and the load program's output, in a folder of this run's own.
scratch=$(mktemp -d)
pid=
trap 'if [[ -n $pid ]]; then kill $pid 2>/dev/null || true; fi; rm -rf "$scratch"' EXIT

"$service" --port "$port" --max-links 2000 2>"$scratch/service.stderr" &
pid=$!
sleep 0.5

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
cpu_share() {  # <ticks before> <seconds>: the service's CPU share since, in %
  awk -v t="$(($(ticks) - $1))" -v hz="$(getconf CLK_TCK)" -v s="$2" 'BEGIN { printf "%.1f", t * 100 / hz / s }'
}
status() { awk '/^(Threads|VmRSS)/ {printf "%s %s %s  ", $1, $2, $3}' "/proc/$pid/status"; echo; }

echo "service at rest: $(status)"
for run in "idle 1000" "sessions 64" "slowloris 100"; do
    before=$(ticks)
    start=$(date +%s.%N)
    "$load" "$port" $run "$seconds" >"$scratch/load.out" &
    loader=$!
    sleep $((seconds / 2))
    during=$(status)
    wait $loader || echo "(the load program reports failures)"
    elapsed=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    cpu=$(cpu_share "$before" "$elapsed")
    echo "== $run: service $during CPU ${cpu}% over ${elapsed%.*} s"
    cat "$scratch/load.out"
    sleep 1
done
echo "service after the runs: $(status)"
kill $pid; wait $pid 2>/dev/null || true

# The descriptor limit: a service that may open 64 descriptors, held there
# by 100 silent links, must not spin on its failing accept, and serves again
# once they have gone.
prlimit --nofile=64 "$service" --port "$port" 2>"$scratch/service.stderr" &
pid=$!
sleep 0.5
before=$(ticks)
"$load" "$port" hold 100 "$seconds" &
loader=$!
sleep $((seconds / 2))
during=$(status)
wait $loader
cpu=$(cpu_share "$before" "$seconds")
echo "== 100 links held at --nofile=64: service $during CPU ${cpu}%"
grep -c "cannot accept" "$scratch/service.stderr" | sed 's/^/accept failures reported: /'
sleep 0.5
"$load" "$port" idle 1 2 | grep -E "honest|failures"
grep "accepting links again" "$scratch/service.stderr" || echo "(no recovery line)"
