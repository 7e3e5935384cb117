#!/usr/bin/env python3
"""Runs listsift and the floor in turn on the same playlists and compares them.

For N = 10, 1,000 and 1,000,000 entries (or the sizes given): a warm-up run of
each, then RUNS runs of each (5 unless --runs), interleaved; prints the median
and the worst wall time of each, the ratios of listsift's median and worst to
the floor's median, and the peak resident memory of each (from
/usr/bin/time). Checks that both write the same copy. With --cold, the page
cache is dropped before every run and there is no warm-up (needs root). With
--load, two busy loops run on the machine throughout. With --baseline
PROGRAM, an earlier build of listsift is timed beside them too.

usage: run.py BUILD_FOLDER [--runs N] [--cold] [--load] [--baseline PROGRAM] [N ...]
"""
import os
import statistics
import subprocess
import sys
import time

SIZES = (10, 1000, 1000000)


def run(command, cold):
    """Runs the command under /usr/bin/time; returns (seconds, peak KiB)."""
    if cold:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as caches:
            caches.write("3\n")
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    seconds = time.perf_counter() - start
    return seconds, int(done.stderr.split()[-1])


def option(args, name, default=None):
    """Removes --name VALUE from args; returns VALUE."""
    if name not in args:
        return default
    at = args.index(name)
    value = args[at + 1]
    del args[at:at + 2]
    return value


def flag(args, name):
    present = name in args
    if present:
        args.remove(name)
    return present


def measure(build, data, here, size, runs, cold, baseline):
    subprocess.run([sys.executable, os.path.join(here, "generate.py"), data, str(size)],
                   check=True)
    playlist = os.path.join(data, f"list-{size}.m3u")
    commands = {
        "listsift": [os.path.join(build, "listsift"), playlist, "copy-listsift.m3u"],
        "floor": [os.path.join(build, "bench", "floor"), playlist,
                  os.path.join(data, "copy-floor.m3u")],
    }
    if baseline:
        commands["baseline"] = [baseline, playlist, "copy-baseline.m3u"]
    times = {name: [] for name in commands}
    peaks = {name: [] for name in commands}
    if not cold:
        for command in commands.values():
            run(command, False)  # warm-up: the tree and the playlist in the page cache
    for _ in range(runs):
        for name, command in commands.items():
            seconds, peak = run(command, cold)
            times[name].append(seconds)
            peaks[name].append(peak)
    with open(os.path.join(data, "copy-listsift.m3u"), "rb") as ours, \
            open(os.path.join(data, "copy-floor.m3u"), "rb") as theirs:
        if ours.read() != theirs.read():
            sys.exit(f"the copies differ at {size} entries")
    floor = statistics.median(times["floor"])
    ours = statistics.median(times["listsift"])
    worst = max(times["listsift"])
    print(f"{size:>9} {ours:>9.4f} {worst:>9.4f} {floor:>9.4f} {max(times['floor']):>9.4f} "
          f"{ours / floor:>6.3f} {worst / floor:>6.3f} "
          f"{max(peaks['listsift']):>9} {max(peaks['floor']):>9}" +
          (f" {statistics.median(times['baseline']):>10.4f}" if baseline else ""), flush=True)


def main():
    args = sys.argv[1:]
    baseline = option(args, "--baseline")
    baseline = os.path.abspath(baseline) if baseline else None
    runs = int(option(args, "--runs", "5"))
    cold = flag(args, "--cold")
    load = flag(args, "--load")
    build = os.path.abspath(args[0])
    data = os.path.join(build, "bench-data")
    here = os.path.dirname(os.path.abspath(__file__))
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(2 if load else 0)]
    try:
        print(f"{'entries':>9} {'median s':>9} {'worst s':>9} {'floor s':>9} {'fl worst':>9} "
              f"{'ratio':>6} {'worst':>6} {'peak KiB':>9} {'floor KiB':>9}" +
              (" baseline s" if baseline else ""), flush=True)
        for size in [int(n) for n in args[1:]] or SIZES:
            measure(build, data, here, size, runs, cold, baseline)
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()


if __name__ == "__main__":
    main()
