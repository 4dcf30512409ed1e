#!/usr/bin/env bash
# Load experiments on the simulated service (Linux): 1000 idle links, 64
# concurrent whole sessions, 100 slowloris links, each while an honest client
# is timed (bench/ServiceLoad.cpp). Reads the service's threads, resident
# memory and CPU share from /proc meanwhile. Needs a build with
# -DOSTRILAN_BUILD_BENCHMARKS=ON. Run it in a network namespace of its own:
#   unshare -n bash -c 'ip link set lo up && scripts/service-load.sh build/dev'
set -euo pipefail
build=${1:-build/dev}
seconds=${SECONDS_PER_RUN:-10}
port=8890
service="$build/tools/OstrilanDriver/OstrilanDriver.exe"
load="$build/bench/ServiceLoad"
ulimit -n 8192

"$service" --port "$port" --max-links 2000 2>/tmp/service-load.stderr &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
sleep 0.5

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
status() { awk '/^(Threads|VmRSS)/ {printf "%s %s %s  ", $1, $2, $3}' "/proc/$pid/status"; echo; }

echo "service at rest: $(status)"
for run in "idle 1000" "sessions 64" "slowloris 100"; do
    before=$(ticks)
    start=$(date +%s.%N)
    "$load" "$port" $run "$seconds" >/tmp/service-load.out &
    loader=$!
    sleep $((seconds / 2))
    during=$(status)
    wait $loader || echo "(the load program reports failures)"
    elapsed=$(echo "$(date +%s.%N) - $start" | bc)
    cpu=$(echo "scale=1; ($(ticks) - $before) * 100 / $(getconf CLK_TCK) / $elapsed" | bc)
    echo "== $run: service $during CPU ${cpu}% over ${elapsed%.*} s"
    cat /tmp/service-load.out
    sleep 1
done
echo "service after the runs: $(status)"
kill $pid; wait $pid 2>/dev/null || true

# The descriptor limit: a service that may open 64 descriptors, held there
# by 100 silent links, must not spin on its failing accept, and serves again
# once they have gone.
prlimit --nofile=64 "$service" --port "$port" 2>/tmp/service-load.stderr &
pid=$!
sleep 0.5
before=$(ticks)
"$load" "$port" hold 100 "$seconds" &
loader=$!
sleep $((seconds / 2))
during=$(status)
wait $loader
cpu=$(echo "scale=1; ($(ticks) - $before) * 100 / $(getconf CLK_TCK) / $seconds" | bc)
echo "== 100 links held at --nofile=64: service $during CPU ${cpu}%"
grep -c "cannot accept" /tmp/service-load.stderr | sed 's/^/accept failures reported: /'
sleep 0.5
"$load" "$port" idle 1 2 | grep -E "honest|failures"
grep "accepting links again" /tmp/service-load.stderr || echo "(no recovery line)"
