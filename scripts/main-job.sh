#!/usr/bin/env bash
# The main job: build, then run a whole session through `ostrilan` from a
# scratch directory that holds only "OstrilanDriver.exe", which the first
# Connect starts: add a job, run it, list the jobs, fetch its measurements and
# a sample, read the log, show a message, terminate. The example programs then
# link and terminate once more through the class, run a whole session
# through the C interface, through ostrilan.hpp (also built by clang with
# libc++ where it is installed), through the .NET binding under mono where
# it is installed, cancel a DoJob from a second thread, and run a session
# from Python that plots the spectra. After
# each no service process or zombie may be left and nothing may listen on
# 127.0.0.1:8889.
#
# The results stay in build/main-job/ (OSTRILAN_MAIN_JOB_RESULTS), made anew
# by each run: session.txt, what `ostrilan session` printed; session.pcap,
# the recording of its link (`ostrilan recording show` lists it); and
# spectra.png, the chart of the Python example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/main}
results=${OSTRILAN_MAIN_JOB_RESULTS:-$root/build/main-job}
"$root/scripts/install-dependencies.sh" --python --bindings
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOSTRILAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

rm -rf "$results"
mkdir -p "$results"
results=$(cd "$results" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$build/tools/OstrilanDriver/OstrilanDriver.exe" "$scratch/"
cd "$scratch"
if "$root/scripts/port-8889-busy.sh"; then
  echo "main job: something already listens on 127.0.0.1:8889" >&2
  exit 1
fi

# The service ends on the terminate request; its parent is init, which reaps
# it. Anything still there after five seconds is a leftover or a zombie.
service_processes() { ps -eo stat=,args= | awk '$2 == "./OstrilanDriver.exe" { print $1 }'; }
check_service_gone() {  # <what ended it>
  for _ in $(seq 50); do
    [[ -z "$(service_processes)" ]] && ! "$root/scripts/port-8889-busy.sh" && return 0
    sleep 0.1
  done
  local left
  left=$(service_processes)
  if [[ "$left" == Z* ]]; then
    echo "main job: $1 left a zombie service" >&2
  elif [[ -n "$left" ]]; then
    echo "main job: the service still runs after $1" >&2
  else
    echo "main job: something still listens on 127.0.0.1:8889 after $1" >&2
  fi
  exit 1
}

export LD_LIBRARY_PATH="$build/src${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
"$build/tools/ostrilan/ostrilan" --record "$results/session.pcap" session --job main-job \
  --data "samples=4 red solid" --sample 2 --message "main job finished" | tee "$results/session.txt"
check_service_gone "ostrilan session"

"$build/examples/remote_session"
check_service_gone "remote_session"
"$build/examples/c_session"
check_service_gone "c_session"
"$build/examples/hpp_session"
check_service_gone "hpp_session"
if [[ -x "$build/examples/hpp_session_libcxx" ]]; then
  "$build/examples/hpp_session_libcxx"
  check_service_gone "hpp_session_libcxx"
else
  echo "main job: no clang++ with libc++, hpp_session_libcxx skipped"
fi
if [[ -f "$build/dotnet/CSharpSession.exe" ]] && command -v mono >/dev/null; then
  mono "$build/dotnet/CSharpSession.exe"
  check_service_gone "CSharpSession.exe"
else
  echo "main job: no mcs and mono, CSharpSession.exe skipped"
fi
"$build/examples/cancel_from_thread"
check_service_gone "cancel_from_thread"
# Debian's python3, which has the numpy and matplotlib that apt installed.
PYTHONPATH="$root/python" /usr/bin/python3 "$root/examples/python_session.py" ./OstrilanDriver.exe \
  "$results/spectra.png"
check_service_gone "python_session.py"
if [[ "$(head -c 8 "$results/spectra.png" | od -An -tx1 | tr -d ' ')" != "89504e470d0a1a0a" ]]; then
  echo "main job: python_session.py wrote no PNG" >&2
  exit 1
fi
echo "main job: a whole session through ostrilan, then the examples; no service process, zombie or listener left"
echo "main job: the results are in $results: session.txt (the session's output), session.pcap (its link)," \
  "spectra.png (the Python example's chart)"
