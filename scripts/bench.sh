#!/usr/bin/env bash
# Builds the Release benchmarks, runs them and prints one table of the
# figures beside their bare transfers, with the ratios; every figure is the
# median of REPETITIONS runs (default 3, at least 3) and every ratio is taken
# within this one run. Run as root, each program runs in a network namespace
# of its own, so that port 8889 is free and other tests see nothing of it.
#
#   scripts/bench.sh [--wine] [--build DIR]
#
# --wine also cross-builds RoundTripTimer with mingw-w64 and times the
# request round trip under wine64 against a bare Winsock round trip.
# SERVICE_BASELINE_OPS is the service's DoJob+GetMeasure pairs per second
# with 32 clients that the goal doubles: by default the figure of the table
# in docs/performance.md, measured before the receive path was reworked.
# The table is also written to DIR/bench-results/table.txt; the programs'
# own output stays beside it. Benchmarks never fail the test command: they
# are not in CTest, and this script is run by hand.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
wine=no
while [[ $# -gt 0 ]]; do
  case $1 in
    --wine) wine=yes ;;
    --build) build=$(realpath -m "$2"); shift ;;
    *) echo "usage: scripts/bench.sh [--wine] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
reps=${REPETITIONS:-3}
if (( reps < 3 )); then echo "REPETITIONS must be at least 3" >&2; exit 2; fi
jobs=$(nproc)
started=$(date +%s)
out=$build/bench-results
mingw=$build-mingw
wine_dir=${OSTRILAN_WINE_DIR:-/usr/lib/wine}

echo "== building the Release benchmarks in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOSTRILAN_BUILD_BENCHMARKS=ON \
  -DOSTRILAN_BUILD_TESTS=OFF -DOSTRILAN_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target RoundTripBenchmark PayloadBenchmark PeakMemoryBenchmark \
  ServiceBenchmark RoundTripTimer >/dev/null
if [[ $wine == yes ]]; then
  echo "== cross-building RoundTripTimer with mingw-w64 in $mingw"
  cmake -S "$root" -B "$mingw" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DOSTRILAN_BUILD_BENCHMARKS=ON -DOSTRILAN_BUILD_TESTS=OFF \
    -DOSTRILAN_BUILD_TOOLS=OFF -DOSTRILAN_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$mingw" -j"$jobs" --target RoundTripTimer >/dev/null
fi
rm -rf "$out"
mkdir -p "$out"
bin=$build/bench

# Runs the shell command $1 in a network namespace of its own (root only;
# otherwise as it is, on the machine's loopback, where 8889 may be taken).
isolated() {
  if [[ $EUID -eq 0 ]] && command -v unshare >/dev/null; then
    unshare -n bash -c "ip link set lo up && $1"
  else
    bash -c "$1"
  fi
}
[[ $EUID -eq 0 ]] || echo "(not root: the benchmarks share the machine's loopback and port 8889)"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Repetitions of a program's benchmarks come in random order, interleaved, so
# that a change in the machine's load falls on a figure and its bare
# transfer alike.
gbench="--benchmark_repetitions=$reps --benchmark_enable_random_interleaving=true"
gbench+=" --benchmark_report_aggregates_only=true --benchmark_out_format=json"
# name, program, extra arguments
for run in "roundtrip RoundTripBenchmark" \
           "payload PayloadBenchmark --benchmark_filter='^BM_(Bare|Get)'" \
           "memory PeakMemoryBenchmark" \
           "service ServiceBenchmark"; do
  set -- $run
  echo "== $2"
  isolated "'$bin/$2' $gbench --benchmark_out='$out/$1.json' ${3:-} >'$out/$1.log' 2>&1" ||
    echo "($2 failed; see $out/$1.log)"
done
echo "== RoundTripTimer"
isolated "'$bin/RoundTripTimer' 20000 $reps >'$out/timer.txt' 2>'$out/timer.log'" || echo "(RoundTripTimer failed)"
if [[ $wine == yes ]]; then
  echo "== RoundTripTimer.exe under wine64"
  prefix=$mingw/wine-prefix
  # Wine's server makes the sockets, so it must live in the namespace too:
  # one is started in it for this run and stopped there again.
  WINEPREFIX=$prefix "$wine_dir/wineserver" -k 2>/dev/null || true
  isolated "export WINEPREFIX='$prefix' WINEDEBUG=-all; '$wine_dir/wineserver' -p </dev/null >/dev/null 2>&1;
    '$root/scripts/wine-run.sh' '$prefix' '$mingw/bin/RoundTripTimer.exe' 5000 $reps >'$out/wine.txt' 2>'$out/wine.log';
    status=\$?; '$wine_dir/wineserver' -k; '$wine_dir/wineserver' -w; exit \$status" ||
    echo "(RoundTripTimer.exe failed under wine; see $out/wine.log)"
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

machine="$(date -u '+%Y-%m-%d %H:%M UTC'), $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores\
 available, load average $load_before before, $load_after after; medians of $reps repetitions"
python3 - "$out" "$machine" "${SERVICE_BASELINE_OPS:-68563}" <<'PY' | tee "$out/table.txt"
import json, os, sys

out, machine, baseline = sys.argv[1], sys.argv[2], sys.argv[3]

def medians(name):
    path = os.path.join(out, name + ".json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        runs = json.load(f).get("benchmarks", [])
    return {r["run_name"]: r for r in runs if r.get("aggregate_name") == "median"}

def timer(name):
    path = os.path.join(out, name)
    if not os.path.exists(path):
        return {}
    figures = {}
    for line in open(path):
        parts = line.split()
        if len(parts) == 2:
            try:
                figures[parts[0]] = float(parts[1])
            except ValueError:
                pass
    return figures

scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
def us(runs, name):
    r = runs.get(name)
    return r["real_time"] * scale[r["time_unit"]] if r else None
def gbps(runs, name):
    r = runs.get(name)
    return r["bytes_per_second"] / 1e9 if r and "bytes_per_second" in r else None
def counter(runs, name, key):
    r = runs.get(name)
    return r.get(key) if r else None
def fmt(value, digits=2):
    return "-" if value is None else f"{value:,.{digits}f}"
def ratio(a, b):
    return a / b if a is not None and b else None

rows = []
def row(what, library, bare, r, goal, digits=2):
    rows.append((what, fmt(library, digits), fmt(bare, digits), fmt(r), goal))

rt, pl, mem, svc = medians("roundtrip"), medians("payload"), medians("memory"), medians("service")
bare = us(rt, "BM_BareBlockingRoundTrip/real_time")
for label, name in (("class", "BM_CancelRequest/real_time"),
                    ("C interface", "BM_CancelRequestThroughTheCInterface/real_time")):
    lib = us(rt, name)
    row(f"Cancel round trip, {label} (us)", lib, bare, ratio(lib, bare), "<= 1.05", 1)
t = timer("timer.txt")
row("Cancel round trip, class, std::chrono (us)", t.get("class_us"), t.get("bare_us"), t.get("class_ratio"), "", 1)
w = timer("wine.txt")
if w:
    row("under wine: class / bare Winsock (us)", w.get("class_us"), w.get("bare_us"), w.get("class_ratio"), "<= 1.10", 1)
    row("under wine: C interface / bare Winsock (us)", w.get("c_us"), w.get("bare_us"), w.get("c_ratio"), "", 1)
for mib, goal in ((16, ""), (64, ">= 0.8"), (256, ">= 0.7")):
    lib = gbps(pl, f"BM_GetMeasure/MiB:{mib}/real_time")
    one = gbps(pl, f"BM_BareOneWay/MiB:{mib}/real_time")
    row(f"GetMeasure {mib} MiB (GB/s)", lib, one, ratio(lib, one), goal)
for key, label, goal in (("first_per_payload", "first call", "<= 1.25"), ("later_per_payload", "later call", "<= 2.1")):
    values = [counter(mem, f"BM_GetMeasurePeakMemory/MiB:{mib}/iterations:2/real_time", key) for mib in (16, 64, 256)]
    rows.append((f"peak memory {label} / payload (16|64|256 MiB)", " | ".join(fmt(v) for v in values), "", "", goal))
for jobs, goal in ((1000, ""), (100000, "<= 2.5")):
    lib = us(pl, f"BM_GetJobs/jobs:{jobs}/real_time")
    one = us(pl, f"BM_BareJobList/jobs:{jobs}/real_time")
    row(f"GetJobs {jobs:,} jobs (us)", lib, one, ratio(lib, one), goal, 1)
for name, label in (("BM_ServiceDoJobAndGetMeasure", "DoJob+GetMeasure"), ("BM_ServiceCancel", "Cancel")):
    for clients in (1, 8, 32, 64):
        ops = counter(svc, f"{name}/clients:{clients}/iterations:1/real_time", "ops_per_s")
        goal, r = "", None
        if label != "Cancel" and clients == 32:
            if baseline:
                r = ratio(ops, float(baseline))
                goal = f">= 2 x {float(baseline):,.0f}"
            else:
                goal = ">= 2 x today"
        rows.append((f"service {label}, {clients} clients (ops/s)", fmt(ops, 0), "", fmt(r), goal))

print(machine)
header = ("figure", "library", "bare", "ratio", "goal")
widths = [max(len(r[i]) for r in rows + [header]) for i in range(5)]
line = lambda r: "  ".join(c.ljust(widths[0]) if i == 0 else c.rjust(widths[i]) for i, c in enumerate(r))
print(line(header))
print("  ".join("-" * w for w in widths))
for r in rows:
    print(line(r))
PY
echo "(bench.sh took $(( $(date +%s) - started )) s)"
