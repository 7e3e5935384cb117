#!/usr/bin/env python3
"""Runs listsift and the floor in turn on the same playlists and compares them.

For N = 10, 10,000, 100,000 and 1,000,000 entries (or the sizes given): a
warm-up run of each, then RUNS runs of each (5 unless --runs), interleaved;
prints the median and the worst wall time of each, the ratios of listsift's
median and worst to the floor's median, the peak resident memory of each
(from /usr/bin/time), and the load average over the last minute as the row
ends. Checks that both write the same copy. With --cold, the page cache is
dropped before every run and there is no warm-up (needs root). With
--distinct, the playlists name N distinct paths in 1,000 folders (half of
them files, shuffled; generate.py --distinct) instead of N entries over
2,000 files; with --cold, a disk that meets a new name at every entry. With
--load, two busy loops run on the machine throughout. With --baseline
PROGRAM, an earlier build of listsift is timed beside them too, with its
median's ratio to the floor's.

With --line-ends, it then times listsift (and the baseline) on the playlist
of 100,000 entries with CR LF, LF and lone CR line ends, and on 3 MiB of
blank lines ending in LF and in CR; prints the medians and the time with CR
against the time with LF, and checks that the copies of the playlist are the
same bytes whatever its line ends.

usage: run.py BUILD_FOLDER [--runs N] [--cold] [--distinct] [--load] [--baseline PROGRAM]
              [--line-ends] [N ...]
"""
import os
import statistics
import subprocess
import sys
import time

SIZES = (10, 10000, 100000, 1000000)
LINE_END_ENTRIES = 100000
BLANK_BYTES = 3 << 20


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


def interleaved(commands, runs, cold):
    """A warm-up run of each command (unless cold), then RUNS runs of each,
    interleaved; returns the seconds and the peak KiB of every run, by name."""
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
    return times, peaks


def load_average():
    with open("/proc/loadavg") as load:
        return float(load.read().split()[0])


def measure(build, data, here, size, runs, cold, distinct, baseline):
    subprocess.run([sys.executable, os.path.join(here, "generate.py"), data, str(size)] +
                   (["--distinct"] if distinct else []), check=True)
    playlist = os.path.join(data, f"distinct-{size}.m3u" if distinct else f"list-{size}.m3u")
    commands = {
        "listsift": [os.path.join(build, "listsift"), playlist, "copy-listsift.m3u"],
        "floor": [os.path.join(build, "bench", "floor"), playlist,
                  os.path.join(data, "copy-floor.m3u")],
    }
    if baseline:
        commands["baseline"] = [baseline, playlist, "copy-baseline.m3u"]
    times, peaks = interleaved(commands, runs, cold)
    with open(os.path.join(data, "copy-listsift.m3u"), "rb") as ours, \
            open(os.path.join(data, "copy-floor.m3u"), "rb") as theirs:
        floor_copy = theirs.read()
        if ours.read() != floor_copy:
            sys.exit(f"the copies differ at {size} entries")
    if baseline:
        with open(os.path.join(data, "copy-baseline.m3u"), "rb") as earlier:
            if earlier.read() != floor_copy:
                sys.exit(f"the baseline's copy differs at {size} entries")
    floor = statistics.median(times["floor"])
    ours = statistics.median(times["listsift"])
    worst = max(times["listsift"])
    print(f"{size:>9} {ours:>9.4f} {worst:>9.4f} {floor:>9.4f} {max(times['floor']):>9.4f} "
          f"{ours / floor:>6.3f} {worst / floor:>6.3f} "
          f"{max(peaks['listsift']):>9} {max(peaks['floor']):>9}" +
          (f" {statistics.median(times['baseline']):>10.4f}"
           f" {statistics.median(times['baseline']) / floor:>6.3f}" if baseline else "") +
          f" {load_average():>5.2f}", flush=True)


def line_ends(build, data, here, runs, baseline):
    """Times listsift (and the baseline) on the same text with each kind of line end."""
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
    programs = {"listsift": os.path.join(build, "listsift")}
    if baseline:
        programs["baseline"] = baseline
    print()
    print(f"{'playlist':<21} {'ends':<6}" +
          "".join(f" {name + ' s':>11}" for name in programs), flush=True)
    medians = {}
    for playlist, file, ends in rows:
        commands = {name: [program, os.path.join(data, file), f"copy-{name}-{file}"]
                    for name, program in programs.items()}
        times, _ = interleaved(commands, runs, False)
        medians[(playlist, ends)] = {name: statistics.median(t) for name, t in times.items()}
        print(f"{playlist:<21} {ends:<6}" +
              "".join(f" {medians[(playlist, ends)][name]:>11.4f}" for name in programs),
              flush=True)
    for playlist, _, _ in rows[::3]:
        print(f"{playlist}: CR against LF" + "".join(
            f", {name} {medians[(playlist, 'CR')][name] / medians[(playlist, 'LF')][name]:.2f}"
            for name in programs))
    copies = []
    for _, file, _ in rows[:3]:
        with open(os.path.join(data, f"copy-listsift-{file}"), "rb") as copy:
            copies.append(copy.read())
    if copies[1:] != copies[:-1]:
        sys.exit("the copies of the playlist differ between line ends")


def main():
    args = sys.argv[1:]
    baseline = option(args, "--baseline")
    baseline = os.path.abspath(baseline) if baseline else None
    runs = int(option(args, "--runs", "5"))
    cold = flag(args, "--cold")
    distinct = flag(args, "--distinct")
    load = flag(args, "--load")
    ends = flag(args, "--line-ends")
    build = os.path.abspath(args[0])
    data = os.path.join(build, "bench-data")
    here = os.path.dirname(os.path.abspath(__file__))
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(2 if load else 0)]
    try:
        print(f"{'entries':>9} {'median s':>9} {'worst s':>9} {'floor s':>9} {'fl worst':>9} "
              f"{'ratio':>6} {'worst':>6} {'peak KiB':>9} {'floor KiB':>9}" +
              (" baseline s  ratio" if baseline else "") + "  load", flush=True)
        for size in [int(n) for n in args[1:]] or SIZES:
            measure(build, data, here, size, runs, cold, distinct, baseline)
        if ends:
            line_ends(build, data, here, runs, baseline)
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()


if __name__ == "__main__":
    main()
