"""Timing loops for the scripts in bench/ (Python standard library only).

Each program runs as a fresh process with its output sent to /dev/null (or a
file); the wall time is taken around spawn and wait, and the child's minor
page faults come from wait4.

    timing.py compare ROUNDS CMD... [-- CMD...]... -- PEER_CMD...
    timing.py repeat RUNS CMD...
    timing.py first-create RUNS CMD...
"""

import os
import statistics
import sys
import time


def run_once(argv, stdin_path=None):
    """Runs argv once; returns (seconds, rusage). Leading NAME=VALUE words set
    the child's environment, as in a shell."""
    env = dict(os.environ)
    while argv and "=" in argv[0] and not argv[0].startswith("/"):
        name, value = argv[0].split("=", 1)
        env[name] = value
        argv = argv[1:]
    devnull = os.open(os.devnull, os.O_WRONLY)
    stdin_fd = os.open(stdin_path or os.devnull, os.O_RDONLY)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, stdin_fd, 0), (os.POSIX_SPAWN_DUP2, devnull, 1)]
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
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


def compare(rounds, commands):
    """Runs the commands in turn, after one warm-up run of each; each round
    starts with a different one, so that none always follows another. The
    ratios are of each command to the last, round by round."""
    for argv in commands:
        run_once(argv)
    samples = [[] for _ in commands]
    for r in range(rounds):
        for k in range(len(commands)):
            i = (r + k) % len(commands)
            samples[i].append(run_once(commands[i]))
    for argv, own in zip(commands, samples):
        describe(" ".join(argv), own)
    peer = commands[-1]
    for argv, own in zip(commands[:-1], samples[:-1]):
        ratios = [x[0] / y[0] for x, y in zip(own, samples[-1])]
        print(f"ratio {' '.join(argv)} / {' '.join(peer)} (median of {rounds} rounds): "
              f"{statistics.median(ratios):.3f} (min {min(ratios):.3f}, max {max(ratios):.3f})")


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
        commands = [[]]
        for arg in args[2:]:
            if arg == "--":
                commands.append([])
            else:
                commands[-1].append(arg)
        compare(int(args[1]), commands)
    elif len(args) >= 3 and args[0] == "repeat":
        repeat(int(args[1]), args[2:])
    elif len(args) >= 3 and args[0] == "first-create":
        first_create(int(args[1]), args[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
