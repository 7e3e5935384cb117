#!/usr/bin/env python3
"""Runs listsift and the floor in turn on the same playlists and compares them.

For N = 10, 1,000 and 1,000,000 entries: a warm-up run of each, then five
runs of each, interleaved; prints the median wall time of each, their ratio,
and the peak resident memory of each (from /usr/bin/time). Checks that both
write the same copy. With --baseline PROGRAM, an earlier build of listsift is
timed beside them too, on the same playlists.

Then the line ends: listsift (and the baseline) on the playlist of 100,000
entries with CR LF, LF and lone CR line ends, and on 3 MiB of blank lines
ending in LF and in CR; prints the medians and the time with CR against the
time with LF. Checks that the copies of each playlist are the same bytes.

usage: run.py BUILD_FOLDER [--baseline PROGRAM] [N ...]
"""
import os
import statistics
import subprocess
import sys
import time

RUNS = 5
SIZES = (10, 1000, 1000000)
LINE_END_ENTRIES = 100000
BLANK_BYTES = 3 << 20


def run(command):
    """Runs the command under /usr/bin/time; returns (seconds, peak KiB)."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    seconds = time.perf_counter() - start
    return seconds, int(done.stderr.split()[-1])


def measure(commands):
    """A warm-up run of each command, then RUNS runs of each, interleaved;
    returns the median seconds and the largest peak KiB of each."""
    times = {name: [] for name in commands}
    peaks = {name: [] for name in commands}
    for command in commands.values():
        run(command)  # warm-up: the tree and the playlist in the page cache
    for _ in range(RUNS):
        for name, command in commands.items():
            seconds, peak = run(command)
            times[name].append(seconds)
            peaks[name].append(peak)
    return ({name: statistics.median(t) for name, t in times.items()},
            {name: max(p) for name, p in peaks.items()})


def read(path):
    with open(path, "rb") as file:
        return file.read()


def line_ends(here, data, programs):
    """Times each program on the same text with each kind of line end."""
    for ends in ("crlf", "lf", "cr"):
        subprocess.run([sys.executable, os.path.join(here, "generate.py"), data,
                        str(LINE_END_ENTRIES), "--ends", ends], check=True)
    for ends, byte in (("lf", b"\n"), ("cr", b"\r")):
        with open(os.path.join(data, f"blank-{ends}.m3u"), "wb") as blank:
            blank.write(byte * BLANK_BYTES)
    rows = [(f"{LINE_END_ENTRIES:,} entries", f"list-{LINE_END_ENTRIES}{suffix}.m3u", ends)
            for suffix, ends in (("", "CR LF"), ("-lf", "LF"), ("-cr", "CR"))]
    rows += [("3 MiB of blank lines", f"blank-{suffix}.m3u", ends)
             for suffix, ends in (("lf", "LF"), ("cr", "CR"))]
    print()
    print(f"{'playlist':<21} {'ends':<6}" +
          "".join(f" {name + ' s':>11}" for name in programs))
    medians = {}
    for playlist, file, ends in rows:
        times, _ = measure({name: [program, os.path.join(data, file), f"copy-{name}-{file}"]
                            for name, program in programs.items()})
        medians[(playlist, ends)] = times
        print(f"{playlist:<21} {ends:<6}" + "".join(f" {times[name]:>11.4f}" for name in programs))
    for playlist, _, _ in rows[::3]:
        print(f"{playlist}: CR against LF" + "".join(
            f", {name} {medians[(playlist, 'CR')][name] / medians[(playlist, 'LF')][name]:.2f}"
            for name in programs))
    copies = [read(os.path.join(data, f"copy-listsift-{file}")) for _, file, _ in rows[:3]]
    if copies[1:] != copies[:-1]:
        sys.exit("the copies of the playlist differ between line ends")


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
        times, peaks = measure(commands)
        if read(os.path.join(data, "copy-listsift.m3u")) != read(os.path.join(data, "copy-floor.m3u")):
            sys.exit(f"the copies differ at {size} entries")
        ours, theirs = times["listsift"], times["floor"]
        print(f"{size:>9} {ours:>11.4f} {theirs:>9.4f} {ours / theirs:>6.3f} "
              f"{peaks['listsift']:>13} {peaks['floor']:>10}" +
              (f" {times['baseline']:>11.4f}" if baseline else ""))
    programs = {"listsift": listsift}
    if baseline:
        programs["baseline"] = baseline
    line_ends(here, data, programs)


if __name__ == "__main__":
    main()
