#!/usr/bin/env python3
"""Times listsift against the sequential floor on a model of a network share.

Builds slowfs, a delaying passthrough FUSE file system that is not part of
this project (its source folder holds slowfs.c and mklib.py; give it as the
last argument or in the environment variable LISTSIFT_SLOWFS), makes a library of N unique files in 1,000
album folders with a playlist half missing (shuffled, or album by album),
mounts it with a fixed wait per lookup, and runs: listsift once to warm the
kernel's cache of the folders (a client that has seen the share's folders),
listsift three times (median), with --variants the pool sizes 32, 128 and 256
once each, and the floor once. Prints how many times faster than the floor
listsift is, and album order against shuffled. Checks that every copy is the
same bytes, and unmounts. With --small only the 10,000-entry rows run.
Needs root, /dev/fuse, and libfuse3-dev, fuse3 and pkg-config.

usage: share.py BUILD_FOLDER [--variants] [--small] [SLOWFS_SOURCE_FOLDER]
       LISTSIFT_SLOWFS=SLOWFS_SOURCE_FOLDER share.py BUILD_FOLDER [--variants] [--small]
"""
import os
import statistics
import subprocess
import sys
import time

ROWS = [  # entries, wait per lookup in microseconds, order
    (10000, 2000, "shuffled"),
    (10000, 2000, "album"),
    (100000, 500, "shuffled"),
    (100000, 500, "album"),
]
VARIANTS = (32, 128, 256)


def run(command):
    """Runs the command under /usr/bin/time; returns (seconds, peak KiB)."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return time.perf_counter() - start, int(done.stderr.split()[-1])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    args = sys.argv[1:]
    variants = VARIANTS if "--variants" in args else ()
    small = "--small" in args
    args = [a for a in args if not a.startswith("--")]
    build = os.path.abspath(args[0])
    slowfs_src = args[1] if len(args) > 1 else os.environ.get("LISTSIFT_SLOWFS", "")
    if not os.path.isfile(os.path.join(slowfs_src, "slowfs.c")):
        sys.exit("share.py: give the folder that holds slowfs.c and mklib.py as the last "
                 "argument or in LISTSIFT_SLOWFS (see bench/README.md)")
    slowfs_src = os.path.abspath(slowfs_src)
    share = os.path.join(build, "share")
    mnt = os.path.join(share, "mnt")
    os.makedirs(mnt, exist_ok=True)
    slowfs = os.path.join(share, "slowfs")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["gcc", "-O2", "-o", slowfs, os.path.join(slowfs_src, "slowfs.c")] + flags +
                   ["-lpthread"], check=True)
    subprocess.run(["cmake", "--build", build, "--target", "listsift", "floor"] +
                   [f"listsift_t{n}" for n in variants], check=True, stdout=subprocess.DEVNULL)
    listsift = os.path.join(build, "listsift")
    floor = os.path.join(build, "bench", "floor")
    print(f"{'entries':>8} {'wait':>6} {'order':>8} {'floor s':>8} {'listsift s':>10} "
          f"{'faster':>7} {'vs shuf':>7} {'bound s':>7} {'peak KiB':>8}" +
          "".join(f" {str(n) + ' thr':>7}" for n in variants), flush=True)
    shuffled = {}
    for entries, wait_us, order in ROWS:
        if small and entries > 10000:
            continue
        lib = os.path.join(share, f"lib-{entries}")
        subprocess.run([sys.executable, os.path.join(slowfs_src, "mklib.py"), lib, str(entries)] +
                       (["--album-order"] if order == "album" else []), check=True)
        subprocess.run([slowfs, f"--lookup-us={wait_us}", f"--getattr-us={wait_us}",
                        "--dir-timeout=3600", "--attr-timeout=1", lib, mnt], check=True)
        try:
            playlist = os.path.join(mnt, "list.m3u")
            run([listsift, playlist, "warm.m3u"])
            timed = [run([listsift, playlist, "copy.m3u"]) for _ in range(3)]
            expected = read(os.path.join(lib, "copy.m3u"))
            others = []
            for n in variants:
                others.append(run([os.path.join(build, "bench", f"listsift_t{n}"), playlist,
                                     f"copy-{n}.m3u"])[0])
                if read(os.path.join(lib, f"copy-{n}.m3u")) != expected:
                    sys.exit(f"the copy of {n} threads differs")
            floor_s, _ = run([floor, playlist, os.path.join(lib, "copy-floor.m3u")])
            if read(os.path.join(lib, "copy-floor.m3u")) != expected:
                sys.exit(f"listsift and the floor differ at {entries} entries")
        finally:
            subprocess.run(["fusermount3", "-u", mnt], check=True)
        median = statistics.median(t for t, _ in timed)
        bound = wait_us / 1e6 * entries / 64
        if order == "shuffled":
            shuffled[entries] = median
        against = median / shuffled[entries] if entries in shuffled else float("nan")
        print(f"{entries:>8} {wait_us / 1000:>4.1f}ms {order:>8} {floor_s:>8.2f} {median:>10.3f} "
              f"{floor_s / median:>7.1f} {against:>7.2f} {bound:>7.3f} "
              f"{max(p for _, p in timed):>8}" + "".join(f" {v:>7.3f}" for v in others),
              flush=True)


if __name__ == "__main__":
    main()
