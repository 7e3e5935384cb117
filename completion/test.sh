#!/bin/bash
# Asks the bash completion for listsift what it offers, as bash would when
# Tab is pressed (COMP_WORDS, COMP_CWORD), in a folder made for the test, and
# compares with the exact answers:  bash completion/test.sh [SCRIPT]
set -eu
script=$(realpath "${1:-$(dirname "$0")/listsift}")
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
mkdir music "Road Trips" && touch party.m3u 'Road Trip.M3U8' notes.txt cover.jpg \
    music/a.mp3 music/b.m3u -- --raw.m3u

# shellcheck source=listsift
. "$script"
test "$(complete -p listsift)" = "complete -F _listsift listsift"

failed=0
expect() { # EXPECTED WORD...: the last WORD is the one being completed
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _listsift
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
    if [[ $got != "$expected" ]]; then
        printf 'FAILED: %s\n  expected: %s\n  got:      %s\n' "$*" "$expected" "$got"
        failed=1
    fi
}

playlists='--raw.m3u|Road Trip.M3U8|Road Trips|music|party.m3u'
# Options, and only options, for a word that begins with "--".
expect '--dry-run|--find-moved|--find-moved=|--help|--report|--version' listsift --
expect '--report' listsift --re
expect '--find-moved|--find-moved=' listsift --find
expect '--find-moved|--find-moved=' listsift --find-moved
expect '--find-moved=Road Trips|--find-moved=music' listsift --find-moved=
expect '--version' listsift party.m3u copy.m3u --v
expect '' listsift --x
# The first name: playlists in any case of .m3u or .m3u8, and folders.
expect "$playlists" listsift ''
expect 'party.m3u' listsift p
expect 'Road Trip.M3U8|Road Trips' listsift R
expect 'music/b.m3u' listsift music/
expect "$playlists" listsift --report --dry-run ''
expect "$playlists" listsift --find-moved music ''
expect "$playlists" listsift --find-moved = music ''
expect "$playlists" listsift --find-moved=music ''
# After "--" every word is a name, even one that begins with "--".
expect '--raw.m3u' listsift -- --r
expect '' listsift -- party.m3u --r
# The save name: nothing (it lies in the playlist's folder).
expect '' listsift party.m3u ''
expect '' listsift --report party.m3u p
expect '' listsift party.m3u -- ''
# Folders for --find-moved, as one word or with "=" split off as bash does.
expect 'Road Trips|music' listsift --find-moved ''
expect 'music' listsift --find-moved m
expect 'Road Trips|music' listsift --find-moved =
expect 'Road Trips|music' listsift --find-moved = ''
expect 'Road Trips' listsift party.m3u --find-moved = R
expect '--find-moved=music' listsift --find-moved=m

if ((failed)); then
    exit 1
fi
echo "bash completion: every case gives the expected answers"
