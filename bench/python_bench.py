"""The Python package's figures beside the class's, repetition by repetition.

    python_bench.py SERVER REPETITIONS OUT.json    the table's Python rows
    python_bench.py memory SERVER MIB               one peak-memory figure

SERVER is bench's BenchFrameServer, which answers from a frame encoded
before any clock runs; OSTRILAN_LIBRARY names the library (the Release one
of the same build) and PYTHONPATH the package. Every repetition times, in a
random order, a Driver call of this interpreter and the same call of the
class (the server's own client) against the same kind of peer, and takes
the peak memory of a fresh interpreter's measure; ratios are taken within
one repetition. Port 8889 must be free: scripts/bench.sh runs this in a
network namespace of its own.

Peak memory is the process's resident set (VmHWM, reset through
/proc/self/clear_refs before each call) above what it held with the link
made and no result yet, divided by the answer's payload: the first call of
a new link, and the worst of three later calls, each made while the result
before it is still held. The resident set counts every byte touched, the
library's and numpy's alike; the allocator's free memory that it keeps
counts too, so the figure is an upper bound of the heap's.
"""

import gc
import json
import os
import random
import subprocess
import sys
import time

import ostrilan

# A program that never exists: the driver must not start a service.
NO_SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "no service is started here")

# answer, Python call, calls timed in Python, calls timed through the class
FIGURES = {
    "roundtrip": ("cancel", lambda driver: driver.cancel(), 3000, 20000),
    "measure64": ("measure:64", lambda driver: driver.measure("J1"), 15, 15),
    "jobs100000": ("jobs:100000", lambda driver: driver.jobs(), 5, 200),
}


def serve(server, answer):
    """A server for one link; (its process, the answer's payload in bytes)."""
    peer = subprocess.Popen([server, answer], stdout=subprocess.PIPE, text=True)
    line = peer.stdout.readline().split()
    if len(line) != 2 or line[0] != "payload":
        peer.kill()
        raise RuntimeError(f"{server} {answer} did not start")
    return peer, int(line[1])


def time_python(server, answer, call, calls):
    """Seconds per call of `call` on a Driver, after two calls before the clock."""
    peer, _ = serve(server, answer)
    try:
        with ostrilan.Driver(NO_SERVICE) as driver:
            result = [call(driver), call(driver)]  # each result held through the next call, as a loop does
            start = time.perf_counter()
            for _ in range(calls):
                result[0] = call(driver)
            took = time.perf_counter() - start
            del result
    finally:
        peer.wait(30)
    return took / calls


def time_class(server, answer, calls):
    output = subprocess.run([server, answer, "class", str(calls)], capture_output=True, text=True, check=True).stdout
    return float(output.split()[1])


def resident_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def reset_peak():
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")


def peak_memory(server, mib):
    """(first, later) per payload, in this interpreter, which must be fresh."""
    peer, payload = serve(server, f"measure:{mib}")
    try:
        with ostrilan.Driver(NO_SERVICE) as driver:
            gc.collect()
            base = resident_kib("VmRSS")
            reset_peak()
            result = driver.measure("J1")
            first = (resident_kib("VmHWM") - base) * 1024 / payload
            later = 0.0
            for _ in range(3):
                reset_peak()
                result = driver.measure("J1")  # the one before is freed only after this call
                later = max(later, (resident_kib("VmHWM") - base) * 1024 / payload)
            assert len(result.images) == 5
    finally:
        peer.wait(30)
    return first, later


def memory_in_a_fresh_interpreter(server, mib):
    script = [sys.executable, os.path.abspath(__file__), "memory", server, str(mib)]
    return [float(value) for value in subprocess.run(script, capture_output=True, text=True, check=True).stdout.split()]


def main(server, repetitions, out):
    figures = {name: {"python_s": [], "class_s": []} for name in FIGURES}
    memory = {"first": [], "later": []}
    for _ in range(repetitions):
        order = [(name, side) for name in FIGURES for side in ("python", "class")]
        random.shuffle(order)
        for name, side in order:
            answer, call, python_calls, class_calls = FIGURES[name]
            if side == "python":
                seconds = time_python(server, answer, call, python_calls)
            else:
                seconds = time_class(server, answer, class_calls)
            figures[name][side + "_s"].append(seconds)
        for key, value in zip(("first", "later"), memory_in_a_fresh_interpreter(server, 64)):
            memory[key].append(value)
    with open(out, "w") as file:
        json.dump({"figures": figures, "memory64": memory}, file, indent=1)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "memory":
        print(*peak_memory(sys.argv[2], int(sys.argv[3])))
    elif len(sys.argv) == 4:
        main(sys.argv[1], int(sys.argv[2]), sys.argv[3])
    else:
        sys.exit(__doc__)
