#!/usr/bin/env python3
"""Makes a benchmark music tree and a playlist of N entries.

The tree has 100 album folders (Artist/Album) of 20 files each, 2,000 in all.
The playlist has a header and N entries of an #EXTINF line and a relative
path; every second entry names a file that does not exist. Its lines end in
CR LF (list-N.m3u), or with --ends lf or cr in LF (list-N-lf.m3u) or a lone
CR (list-N-cr.m3u).

With --distinct, the playlist (distinct-N.m3u) names N distinct paths in
1,000 folders (distinct-N/Folder NNN) in a fixed shuffled order, every
second one missing, so that a cold disk meets a new name at every entry.

usage: generate.py FOLDER N [--ends crlf|lf|cr | --distinct]
"""
import os
import random
import sys

FOLDERS = 1000


def distinct(folder, count):
    """N distinct paths in 1,000 folders, half of them files, shuffled."""
    tree = f"distinct-{count}"
    paths = []
    for i in range(count):
        album = f"{tree}/Folder {i % FOLDERS:03d}"
        name = f"{i // FOLDERS:05d} - {'Title' if i % 2 == 0 else 'Missing'} {i}.mp3"
        paths.append((f"{album}/{name}", i % 2 == 0))
    marker = os.path.join(folder, tree, "complete")
    if not os.path.exists(marker):
        for album in range(FOLDERS):
            os.makedirs(os.path.join(folder, tree, f"Folder {album:03d}"), exist_ok=True)
        for path, present in paths:
            if present:
                with open(os.path.join(folder, path), "wb") as media:
                    media.write(b"stand-in")
        with open(marker, "wb"):
            pass
    random.Random(26).shuffle(paths)
    lines = ["#EXTM3U"]
    for i, (path, _) in enumerate(paths):
        lines.append(f"#EXTINF:{180 + i % 120},Artist - Title {i}")
        lines.append(path)
    with open(os.path.join(folder, f"distinct-{count}.m3u"), "wb") as playlist:
        playlist.write(("\r\n".join(lines) + "\r\n").encode())

ENDS = {"crlf": ("\r\n", ""), "lf": ("\n", "-lf"), "cr": ("\r", "-cr")}


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    if sys.argv[3:4] == ["--distinct"]:
        distinct(folder, count)
        return
    ends = sys.argv[4] if sys.argv[3:4] == ["--ends"] else "crlf"
    line_end, suffix = ENDS[ends]
    files = []
    for artist in range(20):
        for album in range(5):
            album_dir = f"Artist {artist:02d}/Album {album:02d}"
            os.makedirs(os.path.join(folder, album_dir), exist_ok=True)
            for track in range(1, 21):
                path = f"{album_dir}/{track:02d} - Title {track:02d}.mp3"
                files.append(path)
                full = os.path.join(folder, path)
                if not os.path.exists(full):
                    with open(full, "wb") as media:
                        media.write(b"stand-in")
    with open(os.path.join(folder, f"list-{count}{suffix}.m3u"), "wb") as playlist:
        lines = ["#EXTM3U"]
        for i in range(count):
            present = files[i // 2 % len(files)]
            if i % 2 == 0:
                path = present
            else:
                path = present.replace(" - Title", " - Missing")
            lines.append(f"#EXTINF:{180 + i % 120},Artist - Title {i}")
            lines.append(path)
        playlist.write((line_end.join(lines) + line_end).encode())


if __name__ == "__main__":
    main()
