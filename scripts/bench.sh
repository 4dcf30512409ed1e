#!/usr/bin/env bash
# Builds the Release benchmarks, runs them and prints one table of the
# figures beside their anchors (the bare transfers, or the class for the C
# interface and Python), with the ratios; every figure is the median of
# REPETITIONS runs (default 5, at least 3), every ratio is the median of the
# repetitions' own ratios, each taken within one repetition, and its range
# is the least and most of those. Run as root, each program runs in a network namespace
# of its own, so that port 8889 is free and other tests see nothing of it.
#
#   scripts/bench.sh [--wine] [--build DIR]
#
# --wine also cross-builds RoundTripTimer and TransferTimer with mingw-w64
# and times, under wine64, the request round trip against a bare Winsock
# round trip and a 64 MiB GetMeasure against bare Winsock transfers.
# SERVICE_BASELINE_OPS is the service's DoJob+GetMeasure pairs per second
# with 32 clients that the goal doubles: by default the figure of the table
# in docs/performance.md, measured before the receive path was reworked.
# BENCH_CPUS (a taskset list such as 2,3) pins every program but the
# service's, with its peer thread, to those cores: two idle ones give the
# steadiest figures on a shared machine (`mpstat -P ALL 1 1` shows which are
# idle). The service's 32 clients are measured against a figure taken on all
# cores, so they keep the whole machine.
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
reps=${REPETITIONS:-5}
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
  ServiceBenchmark RoundTripTimer BenchFrameServer OstrilanDriverAPI >/dev/null
if [[ $wine == yes ]]; then
  echo "== cross-building RoundTripTimer and TransferTimer with mingw-w64 in $mingw"
  cmake -S "$root" -B "$mingw" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DOSTRILAN_BUILD_BENCHMARKS=ON -DOSTRILAN_BUILD_TESTS=OFF \
    -DOSTRILAN_BUILD_TOOLS=OFF -DOSTRILAN_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$mingw" -j"$jobs" --target RoundTripTimer TransferTimer >/dev/null
fi
rm -rf "$out"
mkdir -p "$out"
bin=$build/bench

# Runs the shell command $1 in a network namespace of its own (root only;
# otherwise as it is, on the machine's loopback, where 8889 may be taken).
pin=()
[[ -n ${BENCH_CPUS:-} ]] && pin=(taskset -c "$BENCH_CPUS")
# With a second argument "all-cores", BENCH_CPUS is not applied.
isolated() {
  local on=("${pin[@]}")
  [[ ${2:-} == all-cores ]] && on=()
  if [[ $EUID -eq 0 ]] && command -v unshare >/dev/null; then
    unshare -n "${on[@]}" bash -c "ip link set lo up && $1"
  else
    "${on[@]}" bash -c "$1"
  fi
}
[[ $EUID -eq 0 ]] || echo "(not root: the benchmarks share the machine's loopback and port 8889)"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Repetitions of a program's benchmarks come in random order, interleaved, so
# that a change in the machine's load falls on a figure and its bare
# transfer alike.
gbench="--benchmark_repetitions=$reps --benchmark_enable_random_interleaving=true"
# The JSON keeps every repetition, for the ratios' spread.
gbench+=" --benchmark_display_aggregates_only=true --benchmark_out_format=json"
# name, program, extra arguments
for run in "roundtrip RoundTripBenchmark" \
           "payload PayloadBenchmark --benchmark_filter='^BM_(Bare|Get)'" \
           "memory PeakMemoryBenchmark" \
           "service ServiceBenchmark"; do
  set -- $run
  echo "== $2"
  cores=pinned
  [[ $1 == service ]] && cores=all-cores
  isolated "'$bin/$2' $gbench --benchmark_out='$out/$1.json' ${3:-} >'$out/$1.log' 2>&1" $cores ||
    echo "($2 failed; see $out/$1.log)"
done
echo "== the Python package (bench/python_bench.py)"
# Debian's python with numpy, the package of this tree, the library of this build.
isolated "OSTRILAN_LIBRARY='$build/src/libOstrilanDriverAPI.so' PYTHONPATH='$root/python' PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 '$root/bench/python_bench.py' '$bin/BenchFrameServer' $reps '$out/python.json' >'$out/python.log' 2>&1" ||
  echo "(the Python benchmark failed; see $out/python.log)"
echo "== RoundTripTimer"
isolated "'$bin/RoundTripTimer' 20000 $reps >'$out/timer.txt' 2>'$out/timer.log'" || echo "(RoundTripTimer failed)"
if [[ $wine == yes ]]; then
  echo "== RoundTripTimer.exe and TransferTimer.exe under wine64"
  prefix=$mingw/wine-prefix
  # Wine's server makes the sockets, so it must live in the namespace too:
  # one is started in it for this run and stopped there again.
  WINEPREFIX=$prefix "$wine_dir/wineserver" -k 2>/dev/null || true
  isolated "export WINEPREFIX='$prefix' WINEDEBUG=-all; '$wine_dir/wineserver' -p </dev/null >/dev/null 2>&1;
    '$root/scripts/wine-run.sh' '$prefix' '$mingw/bin/RoundTripTimer.exe' 5000 $reps >'$out/wine.txt' 2>'$out/wine.log';
    status=\$?;
    '$root/scripts/wine-run.sh' '$prefix' '$mingw/bin/TransferTimer.exe' 64 $reps >'$out/wine-transfer.txt' \
      2>'$out/wine-transfer.log' || status=\$?;
    '$wine_dir/wineserver' -k; '$wine_dir/wineserver' -w; exit \$status" ||
    echo "(a timer failed under wine; see $out/wine.log and $out/wine-transfer.log)"
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

machine="$(date -u '+%Y-%m-%d %H:%M UTC'), $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores\
 available${BENCH_CPUS:+, pinned to cores $BENCH_CPUS}, load average $load_before before, $load_after after; medians of $reps repetitions"
python3 - "$out" "$machine" "${SERVICE_BASELINE_OPS:-68563}" <<'PY' | tee "$out/table.txt"
import json, os, statistics, sys

out, machine, baseline = sys.argv[1], sys.argv[2], sys.argv[3]

def load(name):
    path = os.path.join(out, name + ".json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return json.load(f)

def runs(name):
    """Every benchmark's repetitions: run name -> {repetition index: run}."""
    table = {}
    for r in load(name).get("benchmarks", []):
        if r.get("run_type") == "iteration":
            table.setdefault(r["run_name"], {})[r.get("repetition_index", 0)] = r
    return table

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
def us(r):
    return r["real_time"] * scale[r["time_unit"]]
def ms(r):
    return us(r) / 1e3
def gbps(r):
    return r["bytes_per_second"] / 1e9 if "bytes_per_second" in r else None

def series(table, name, value=us):
    """The figure of each repetition, by repetition index."""
    return {i: value(r) for i, r in table.get(name, {}).items() if value(r) is not None}
def median(values):
    values = list(values.values()) if isinstance(values, dict) else list(values)
    return statistics.median(values) if values else None
def ratios(a, b):
    """Each repetition's a / b, the two taken in the same repetition."""
    return [a[i] / b[i] for i in a if i in b and b[i]]
def fmt(value, digits=2):
    return "-" if value is None else f"{value:,.{digits}f}"
def spread(values):
    return f"{min(values):.2f}-{max(values):.2f}" if values else "-"

rows = []
def row(what, library, anchor, each, goal, digits=2):
    """A figure beside its anchor (medians), the median ratio and its range."""
    rows.append((what, fmt(median(library), digits), fmt(median(anchor), digits), fmt(median(each)), spread(each), goal))
def timer_row(what, figures, library, anchor, ratio, goal):
    low, high = figures.get(ratio + "_min"), figures.get(ratio + "_max")
    limits = f"{low:.2f}-{high:.2f}" if low is not None and high is not None else "-"
    rows.append((what, fmt(figures.get(library), 1), fmt(figures.get(anchor), 1), fmt(figures.get(ratio)), limits, goal))

rt, pl, mem, svc = runs("roundtrip"), runs("payload"), runs("memory"), runs("service")
py = load("python")
pyf = py.get("figures", {})
def python_series(figure, side, unit):
    return {i: v * unit for i, v in enumerate(pyf.get(figure, {}).get(side + "_s", []))}

bare = series(rt, "BM_BareBlockingRoundTrip/real_time")
for label, name in (("class", "BM_CancelRequest/real_time"),
                    ("C interface", "BM_CancelRequestThroughTheCInterface/real_time")):
    lib = series(rt, name)
    row(f"Cancel round trip, {label} / bare (us)", lib, bare, ratios(lib, bare), "<= 1.05", 1)
python_rt, class_rt = python_series("roundtrip", "python", 1e6), python_series("roundtrip", "class", 1e6)
row("Cancel round trip, Python / class (us)", python_rt, class_rt, ratios(python_rt, class_rt), "", 1)
t = timer("timer.txt")
timer_row("Cancel round trip, class / bare, std::chrono (us)", t, "class_us", "bare_us", "class_ratio", "")
w = timer("wine.txt")
if w:
    timer_row("under wine: class / bare Winsock (us)", w, "class_us", "bare_us", "class_ratio", "<= 1.10")
    timer_row("under wine: C interface / bare Winsock (us)", w, "c_us", "bare_us", "c_ratio", "")
w = timer("wine-transfer.txt")
if w:
    timer_row("under wine: GetMeasure 64 MiB, class / bare Winsock (ms)", w, "class_ms", "bare_ms", "class_ratio", "")
    timer_row("under wine: GetMeasure 64 MiB, class / bare Winsock in 16 KiB calls (ms)", w, "class_ms", "bare16_ms",
              "class16_ratio", "")
for mib, goal in ((16, ""), (64, ">= 0.8"), (256, ">= 0.7")):
    lib = series(pl, f"BM_GetMeasure/MiB:{mib}/real_time", gbps)
    one = series(pl, f"BM_BareOneWay/MiB:{mib}/real_time", gbps)
    row(f"GetMeasure {mib} MiB, class / bare (GB/s)", lib, one, ratios(lib, one), goal)
# Times from here on: the ratios are the issue's way round, slower / faster.
measure = series(pl, "BM_GetMeasure/MiB:64/real_time", ms)
for kib, goal in ((16, "<= 1.15"), (64, "")):
    small = series(pl, f"BM_BareOneWaySmallCalls/MiB:64/KiB:{kib}/real_time", ms)
    row(f"GetMeasure 64 MiB, class / bare in {kib} KiB calls (ms)", measure, small, ratios(measure, small), goal)
for mib, goal in ((16, ""), (64, "<= 1.1")):
    lib = series(pl, f"BM_GetMeasureThroughTheCInterface/MiB:{mib}/real_time", ms)
    anchor = series(pl, f"BM_GetMeasure/MiB:{mib}/real_time", ms)
    row(f"GetMeasure {mib} MiB, C interface / class (ms)", lib, anchor, ratios(lib, anchor), goal)
python_measure, class_measure = python_series("measure64", "python", 1e3), python_series("measure64", "class", 1e3)
row("GetMeasure 64 MiB, Python / class (ms)", python_measure, class_measure, ratios(python_measure, class_measure),
    "<= 1.2")
for key, label, goal in (("first_per_payload", "first call", "<= 1.25"), ("later_per_payload", "later call", "<= 2.1")):
    values = [median(series(mem, f"BM_GetMeasurePeakMemory/MiB:{mib}/iterations:2/real_time",
                            lambda r: r.get(key))) for mib in (16, 64, 256)]
    rows.append((f"peak memory {label} / payload (16|64|256 MiB)", " | ".join(fmt(v) for v in values), "", "", "", goal))
for key, label, goal in (("first", "first call", "<= 1.1"), ("later", "later call", "<= 2.1")):
    values = py.get("memory64", {}).get(key, [])
    rows.append((f"Python peak memory {label} / payload (64 MiB)", fmt(median(values)), "", "", spread(values), goal))
for jobs, goal in ((1000, ""), (100000, "<= 1.4")):
    lib = series(pl, f"BM_GetJobs/jobs:{jobs}/real_time")
    one = series(pl, f"BM_BareJobList/jobs:{jobs}/real_time")
    row(f"GetJobs {jobs:,} jobs, class / bare (us)", lib, one, ratios(lib, one), goal, 1)
jobs = series(pl, "BM_GetJobs/jobs:100000/real_time")
small = series(pl, "BM_BareJobListSmallCalls/jobs:100000/KiB:16/real_time")
row("GetJobs 100,000 jobs, class / bare in 16 KiB calls (us)", jobs, small, ratios(jobs, small), "", 1)
for count, goal in ((1000, ""), (100000, "<= 1.1")):
    lib = series(pl, f"BM_GetJobsThroughTheCInterface/jobs:{count}/real_time")
    anchor = series(pl, f"BM_GetJobs/jobs:{count}/real_time")
    row(f"GetJobs {count:,} jobs, C interface / class (us)", lib, anchor, ratios(lib, anchor), goal, 1)
python_jobs, class_jobs = python_series("jobs100000", "python", 1e6), python_series("jobs100000", "class", 1e6)
row("GetJobs 100,000 jobs, Python / class (us)", python_jobs, class_jobs, ratios(python_jobs, class_jobs), "", 0)
for name, label in (("BM_ServiceDoJobAndGetMeasure", "DoJob+GetMeasure"), ("BM_ServiceCancel", "Cancel")):
    for clients in (1, 8, 32, 64):
        ops = series(svc, f"{name}/clients:{clients}/iterations:1/real_time", lambda r: r.get("ops_per_s"))
        goal, each = "", []
        if label != "Cancel" and clients == 32:
            if baseline:
                each = [v / float(baseline) for v in ops.values()]
                goal = f">= 2 x {float(baseline):,.0f}"
            else:
                goal = ">= 2 x today"
        rows.append((f"service {label}, {clients} clients (ops/s)", fmt(median(ops), 0), "", fmt(median(each)),
                     spread(each), goal))

print(machine)
header = ("figure", "library", "anchor", "ratio", "range", "goal")
widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
line = lambda r: "  ".join(c.ljust(widths[0]) if i == 0 else c.rjust(widths[i]) for i, c in enumerate(r))
print(line(header))
print("  ".join("-" * w for w in widths))
for r in rows:
    print(line(r))
PY
echo "(bench.sh took $(( $(date +%s) - started )) s)"
