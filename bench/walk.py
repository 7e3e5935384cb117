#!/usr/bin/env python3
"""Times --find-moved's walk against find on the same tree.

Makes a library of ARTISTS x 10 albums x 10 empty tracks, and a playlist
with one missing entry whose name no file has, so that the run is nearly
all walk. Then runs, interleaved, `find LIBRARY -type f` and
`listsift --find-moved LIBRARY playlist copy` and prints their medians,
worst runs and the ratio, with listsift's peak memory. With
--baseline=PROGRAM, an earlier build of listsift runs beside them.

  warm   the tree in the kernel's caches
  cold   caches dropped before every run (needs root)
  share  the tree behind slowfs (2 ms a lookup), mounted afresh before
         every run; needs root, /dev/fuse, libfuse3-dev, fuse3, pkg-config
         and slowfs's source folder as the last argument or in
         LISTSIFT_SLOWFS

usage: walk.py BUILD_FOLDER CASE [--artists=N] [--runs=N] [--baseline=PROGRAM]
               [SLOWFS_SOURCE_FOLDER]
"""
import os
import statistics
import subprocess
import sys
import time


def make_library(lib, artists):
    marker = os.path.join(lib, ".complete")
    if os.path.exists(marker):
        return
    for artist in range(artists):
        for album in range(10):
            folder = os.path.join(lib, f"Artist {artist:04}", f"Album {album:02}")
            os.makedirs(folder, exist_ok=True)
            for track in range(10):
                open(os.path.join(folder, f"{track + 1:02} Song {artist}-{album}-{track}.mp3"),
                     "wb").close()
    open(marker, "wb").close()


def timed(command):
    """Runs the command under /usr/bin/time; returns (seconds, peak KiB)."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, check=True)
    return time.perf_counter() - start, int(done.stderr.split()[-1])


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


class share:
    """The library behind slowfs, mounted afresh for each run."""

    def __init__(self, work, lib, slowfs_src):
        if not os.path.isfile(os.path.join(slowfs_src, "slowfs.c")):
            sys.exit("walk.py: give the folder that holds slowfs.c as the last argument or in "
                     "LISTSIFT_SLOWFS (see bench/README.md)")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], check=True,
                               capture_output=True, text=True).stdout.split()
        self.slowfs = os.path.join(work, "slowfs")
        subprocess.run(["gcc", "-O2", "-o", self.slowfs, os.path.join(slowfs_src, "slowfs.c")] +
                       flags + ["-lpthread"], check=True)
        self.lib = lib
        self.mnt = os.path.join(work, "mnt")
        os.makedirs(self.mnt, exist_ok=True)

    def __enter__(self):
        subprocess.run([self.slowfs, "--lookup-us=2000", "--getattr-us=2000",
                        "--dir-timeout=3600", "--attr-timeout=1", self.lib, self.mnt], check=True)
        return self.mnt

    def __exit__(self, *_):
        subprocess.run(["fusermount3", "-u", self.mnt], check=True)


def main():
    options = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--"))
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) < 2 or args[1] not in ("warm", "cold", "share"):
        sys.exit(__doc__)
    build, case = os.path.abspath(args[0]), args[1]
    artists = int(options.get("artists", 200 if case == "share" else 2000))
    runs = int(options.get("runs", 3 if case == "share" else 7))
    work = os.path.join(build, "walk")
    lib = os.path.join(work, f"lib-{artists}")
    make_library(lib, artists)
    playlist = os.path.join(work, "list.m3u")
    with open(playlist, "wb") as f:
        f.write(b"#EXTM3U\nGone/Away/01 Nothing by this name.mp3\n")
    subprocess.run(["cmake", "--build", build, "--target", "listsift"], check=True,
                   stdout=subprocess.DEVNULL)
    listsift = os.path.join(build, "listsift")
    mount = None
    if case == "share":
        mount = share(work, lib, args[2] if len(args) > 2 else os.environ.get("LISTSIFT_SLOWFS",
                                                                                ""))
    programs = {"listsift": listsift}
    if "baseline" in options:
        programs["before"] = os.path.abspath(options["baseline"])
    results = {name: [] for name in ["find"] + list(programs)}
    peak = 0
    for _ in range(runs):
        for name in results:
            if case == "cold":
                drop_caches()
            if mount:
                with mount as where:
                    seconds, kib = run_one(programs.get(name), where, playlist, work)
            else:
                seconds, kib = run_one(programs.get(name), lib, playlist, work)
            results[name].append(seconds)
            if name == "listsift":
                peak = max(peak, kib)
    find, ours = statistics.median(results["find"]), statistics.median(results["listsift"])
    print(f"{case}, {artists * 100} files in {artists * 11 + 1} folders, {runs} runs each, "
          f"load {os.getloadavg()[0]:.1f}")
    print(f"  find      median {find:.3f} s  worst {max(results['find']):.3f} s")
    print(f"  listsift  median {ours:.3f} s  worst {max(results['listsift']):.3f} s  "
          f"peak {peak} KiB")
    print(f"  listsift / find {ours / find:.2f}   find / listsift {find / ours:.1f}")
    if "before" in results:
        before = statistics.median(results["before"])
        print(f"  before    median {before:.3f} s  worst {max(results['before']):.3f} s  "
              f"before / find {before / find:.2f}   find / before {find / before:.1f}")


def run_one(program, library, playlist, work):
    """find when program is None, else the program with --find-moved."""
    if program is None:
        return timed(["find", library, "-type", "f"])
    return timed([program, "--find-moved", library, playlist, os.path.join(work, "copy.m3u")])


if __name__ == "__main__":
    main()
