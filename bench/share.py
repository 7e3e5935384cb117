#!/usr/bin/env python3
"""Times listsift against the sequential floor on a model of a network share.

Builds the delaying FUSE file system from the workplace's slowfs (its source
is not part of this project), makes a library of N unique files in 1,000
album folders with a playlist half missing (shuffled, or album by album),
mounts it with a fixed wait per lookup, and runs: listsift once to warm the
kernel's cache of the folders (a client that has seen the share's folders),
listsift three times (median), the pool sizes 32, 128 and 256 once each, and
the floor once. Checks that every copy is the same bytes, and unmounts.
Needs root, /dev/fuse, and libfuse3-dev, fuse3 and pkg-config.

usage: share.py BUILD_FOLDER [SLOWFS_SOURCE_FOLDER]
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
    build = os.path.abspath(sys.argv[1])
    here = os.path.dirname(os.path.abspath(__file__))
    slowfs_src = os.path.abspath(sys.argv[2] if len(sys.argv) > 2
                                 else os.path.join(here, "..", "..", "shared", "slowfs"))
    share = os.path.join(build, "share")
    mnt = os.path.join(share, "mnt")
    os.makedirs(mnt, exist_ok=True)
    slowfs = os.path.join(share, "slowfs")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["gcc", "-O2", "-o", slowfs, os.path.join(slowfs_src, "slowfs.c")] + flags +
                   ["-lpthread"], check=True)
    subprocess.run(["cmake", "--build", build, "--target", "listsift", "floor"] +
                   [f"listsift_t{n}" for n in VARIANTS], check=True, stdout=subprocess.DEVNULL)
    listsift = os.path.join(build, "listsift")
    floor = os.path.join(build, "bench", "floor")
    print(f"{'entries':>8} {'wait':>6} {'order':>8} {'floor s':>8} {'listsift s':>10} "
          f"{'bound s':>7} {'32 thr':>7} {'128 thr':>7} {'256 thr':>7} {'peak KiB':>8}")
    for entries, wait_us, order in ROWS:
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
            variants = []
            for n in VARIANTS:
                variants.append(run([os.path.join(build, "bench", f"listsift_t{n}"), playlist,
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
        print(f"{entries:>8} {wait_us / 1000:>4.1f}ms {order:>8} {floor_s:>8.2f} {median:>10.3f} "
              f"{bound:>7.3f} " + " ".join(f"{v:>7.3f}" for v in variants) +
              f" {max(p for _, p in timed):>8}", flush=True)


if __name__ == "__main__":
    main()
