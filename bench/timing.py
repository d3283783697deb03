"""Timing loops for the scripts in bench/ (Python standard library only).

Each program runs as a fresh process with its output sent to /dev/null (or a
file); the wall time is taken around spawn and wait, and the child's minor
page faults come from wait4.

    timing.py compare PAIRS HOST_CMD... -- PEER_CMD...
    timing.py repeat RUNS CMD...
    timing.py first-create RUNS CMD...
"""

import os
import statistics
import sys
import time


def run_once(argv, stdin_path=None):
    """Runs argv once; returns (seconds, rusage)."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    stdin_fd = os.open(stdin_path or os.devnull, os.O_RDONLY)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, stdin_fd, 0), (os.POSIX_SPAWN_DUP2, devnull, 1)]
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        seconds = time.perf_counter() - start
    finally:
        os.close(devnull)
        os.close(stdin_fd)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"timing: {' '.join(argv)} exited with {code}")
    return seconds, usage


def describe(name, samples):
    times = [s for s, _ in samples]
    faults = statistics.median(u.ru_minflt for _, u in samples)
    # (No resident set here: a spawned child's maximum starts from this
    # script's own; /usr/bin/time -v gives it.)
    print(f"{name}: median {statistics.median(times) * 1000:.1f} ms "
          f"(min {min(times) * 1000:.1f}, max {max(times) * 1000:.1f}), "
          f"{faults:.0f} minor faults")


def compare(pairs, first, second):
    """Runs first and second alternately, after one warm-up run of each."""
    run_once(first)
    run_once(second)
    a, b = [], []
    for i in range(pairs):
        # Alternate which one goes first, so neither always follows the other.
        if i % 2 == 0:
            a.append(run_once(first))
            b.append(run_once(second))
        else:
            b.append(run_once(second))
            a.append(run_once(first))
    describe(" ".join(first), a)
    describe(" ".join(second), b)
    ratios = [x[0] / y[0] for x, y in zip(a, b)]
    print(f"ratio (median of {pairs} pairs): {statistics.median(ratios):.3f} "
          f"(min {min(ratios):.3f}, max {max(ratios):.3f})")


def repeat(runs, argv, stdin_path=None):
    run_once(argv, stdin_path)
    samples = [run_once(argv, stdin_path) for _ in range(runs)]
    describe(" ".join(argv), samples)
    return statistics.median(s for s, _ in samples)


def first_create(runs, argv):
    """Runs first_create as fresh processes; its one line holds key=value pairs."""
    import subprocess
    rows = []
    for _ in range(runs + 1):
        line = subprocess.run(argv, check=True, capture_output=True, text=True).stdout.split()
        rows.append({k: float(v) for k, v in (field.split("=") for field in line)})
    rows = rows[1:]  # the first run warms the page cache
    med = {k: statistics.median(r[k] for r in rows) for k in rows[0]}
    ratios = [r["first_us"] / r["warm_us"] for r in rows]
    print(f"loading and registering the bundle: median {med['load_us'] / 1000:.2f} ms, "
          f"{med['load_faults']:.0f} minor faults")
    print(f"first CreateRubydata + DestroyRubydata: median {med['first_us'] / 1000:.2f} ms, "
          f"{med['first_faults']:.0f} minor faults")
    print(f"warm  CreateRubydata + DestroyRubydata: median {med['warm_us'] / 1000:.2f} ms, "
          f"{med['warm_faults']:.0f} minor faults")
    print(f"first / warm (median of {runs} fresh processes): {statistics.median(ratios):.2f} "
          f"(min {min(ratios):.2f}, max {max(ratios):.2f})")


def main(args):
    if len(args) >= 3 and args[0] == "compare" and "--" in args:
        split = args.index("--")
        compare(int(args[1]), args[2:split], args[split + 1:])
    elif len(args) >= 3 and args[0] == "repeat":
        repeat(int(args[1]), args[2:])
    elif len(args) >= 3 and args[0] == "first-create":
        first_create(int(args[1]), args[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
