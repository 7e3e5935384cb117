#!/usr/bin/env python3
"""Runs listsift and the floor in turn on the same playlists and compares them.

For N = 10, 1,000 and 1,000,000 entries: a warm-up run of each, then five
runs of each, interleaved; prints the median wall time of each, their ratio,
and the peak resident memory of each (from /usr/bin/time). Checks that both
write the same copy. With --baseline PROGRAM, an earlier build of listsift is
timed beside them too, on the same playlists.

usage: run.py BUILD_FOLDER [--baseline PROGRAM] [N ...]
"""
import os
import statistics
import subprocess
import sys
import time

RUNS = 5
SIZES = (10, 1000, 1000000)


def run(command):
    """Runs the command under /usr/bin/time; returns (seconds, peak KiB)."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    seconds = time.perf_counter() - start
    return seconds, int(done.stderr.split()[-1])


def main():
    args = sys.argv[1:]
    baseline = None
    if "--baseline" in args:
        at = args.index("--baseline")
        baseline = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    build = os.path.abspath(args[0])
    data = os.path.join(build, "bench-data")
    here = os.path.dirname(os.path.abspath(__file__))
    listsift = os.path.join(build, "listsift")
    floor = os.path.join(build, "bench", "floor")
    print(f"{'entries':>9} {'listsift s':>11} {'floor s':>9} {'ratio':>6} "
          f"{'listsift KiB':>13} {'floor KiB':>10}" + ("  baseline s" if baseline else ""))
    for size in [int(n) for n in args[1:]] or SIZES:
        subprocess.run([sys.executable, os.path.join(here, "generate.py"), data, str(size)],
                       check=True)
        playlist = os.path.join(data, f"list-{size}.m3u")
        commands = {
            "listsift": [listsift, playlist, "copy-listsift.m3u"],
            "floor": [floor, playlist, os.path.join(data, "copy-floor.m3u")],
        }
        if baseline:
            commands["baseline"] = [baseline, playlist, "copy-baseline.m3u"]
        times = {name: [] for name in commands}
        peaks = {name: [] for name in commands}
        for name, command in commands.items():
            run(command)  # warm-up: the tree and the playlist in the page cache
        for _ in range(RUNS):
            for name, command in commands.items():
                seconds, peak = run(command)
                times[name].append(seconds)
                peaks[name].append(peak)
        with open(os.path.join(data, "copy-listsift.m3u"), "rb") as ours, \
                open(os.path.join(data, "copy-floor.m3u"), "rb") as theirs:
            if ours.read() != theirs.read():
                sys.exit(f"the copies differ at {size} entries")
        ours, theirs = statistics.median(times["listsift"]), statistics.median(times["floor"])
        print(f"{size:>9} {ours:>11.4f} {theirs:>9.4f} {ours / theirs:>6.3f} "
              f"{max(peaks['listsift']):>13} {max(peaks['floor']):>10}" +
              (f" {statistics.median(times['baseline']):>11.4f}" if baseline else ""))


if __name__ == "__main__":
    main()
