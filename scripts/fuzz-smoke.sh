#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs each one for a short fixed time from its seed corpus,
# all of them at once. Fails when any target finds a crash, a leak, a time-out
# or an out-of-memory; the input that did it is kept under <build>/artifacts.
#
# Environment: OSTRILAN_FUZZ_SECONDS (per target, default 30),
# OSTRILAN_FUZZ_SEED (default 1), OSTRILAN_FUZZ_BUILD (default build/fuzz).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${OSTRILAN_FUZZ_SECONDS:-30}
seed=${OSTRILAN_FUZZ_SEED:-1}
build=${OSTRILAN_FUZZ_BUILD:-$root/build/fuzz}
targets=(ByteBufferFuzzer MessagePayloadFuzzer ReceiveMessageFuzzer HandlerDispatchFuzzer)

# clang-14 is the compiler; libclang-rt-14-dev holds libFuzzer and the
# sanitizer runtimes; llvm-14 brings llvm-symbolizer for readable reports.
packages=(cmake make clang-14 libclang-rt-14-dev llvm-14)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "fuzz-smoke: missing packages (install as root): ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cc=$(command -v clang-14 || command -v clang)
cxx=$(command -v clang++-14 || command -v clang++)
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
[[ -n $symbolizer ]] && export ASAN_SYMBOLIZER_PATH=$symbolizer

echo "== fuzz: building $build ($(date +%T))"
mkdir -p "$build"
if ! { CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRILAN_BUILD_FUZZERS=ON \
         -DOSTRILAN_BUILD_TESTS=OFF -DOSTRILAN_BUILD_TOOLS=OFF -DOSTRILAN_BUILD_EXAMPLES=OFF &&
       cmake --build "$build" -j"$(nproc)" --target OstrilanFuzzers; } >"$build/build.log" 2>&1; then
  tail -40 "$build/build.log" >&2
  echo "fuzz-smoke: build failed; full output in $build/build.log" >&2
  exit 1
fi

echo "== fuzz: ${#targets[@]} targets, ${seconds}s each, seed $seed ($(date +%T))"
rm -rf "$build/smoke"
mkdir -p "$build/smoke" "$build/artifacts"
declare -A pids
for target in "${targets[@]}"; do
  # New inputs go to the scratch corpus (first folder); the seeds stay as checked in.
  mkdir -p "$build/smoke/$target"
  timeout -k 10 $((seconds + 120)) "$build/fuzz/$target" "$build/smoke/$target" "$root/fuzz/corpus/$target" \
    -max_total_time="$seconds" -seed="$seed" -rss_limit_mb=512 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" >"$build/smoke/$target.log" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  status=0
  wait "${pids[$target]}" || status=$?
  log=$build/smoke/$target.log
  if ((status == 0)); then
    summary=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 | sed -E 's/^#([0-9]+)[[:space:]]+DONE[[:space:]]+/\1 runs, /')
    echo "ok    $target: $summary"
  else
    failed=1
    echo "FAIL  $target (exit $status); log $log"
    grep -E 'ERROR|fuzz check failed|SUMMARY|Test unit written' "$log" | head -8 | sed 's/^/      /'
  fi
done
if ((failed)); then
  echo "== fuzz: failed; replay an artifact with <build>/fuzz/<target> <file>" >&2
  exit 1
fi
echo "== fuzz: all targets passed ($(date +%T))"
