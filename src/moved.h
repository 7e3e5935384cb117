// --find-moved: what becomes of an entry whose file is missing. The filter
// offers each such entry, on its reading thread and in playlist order; the
// libraries are walked on the first offer, so that a playlist with nothing
// missing walks nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "library_index.h"
#include "platform/path.h"
#include "platform/walk.h"
#include "textio.h"

enum class moved_kind {
    missing,      // no file the rule takes: the entry is dropped
    moved,        // path_line names the file now
    ambiguous,    // files tie: the entry is dropped
    check_failed, // a library's server did not answer: "couldn't check file"
};

struct moved_outcome {
    moved_kind kind;
    std::string path_line; // moved: the new path line, without its line end
    std::size_t files;     // ambiguous: how many files tie
};

// One per run, owned by the app for the whole pass; not shared between
// threads.
struct moved_finder {
    std::vector<platform::native_string> folders; // the libraries, as given
    platform::native_string playlist_folder;      // the folder entries are taken from
    text_encoding encoding;                       // the playlist's, as the reader found it
    platform::walk_tuning tuning;
    bool walked;
    bool failed;
    library_index index;
    std::string playlist_absolute; // the playlist's folder, absolute as written
    std::string playlist_resolved; // the same with its links resolved
};

moved_finder make_moved_finder(std::vector<platform::native_string> folders,
                               platform::native_string playlist_folder, text_encoding encoding,
                               const platform::walk_tuning &tuning = platform::default_walk_tuning);

// For a missing entry's path line (without its line end, as the reader
// handed it out): where its file went, if anywhere. The new line takes the
// old one's line end.
moved_outcome find_moved(moved_finder &finder, std::string_view path_line);
