// Walking the libraries that --find-moved names, once, into an index of
// their files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "library_index.h"
#include "platform/path.h"

namespace platform {

enum class walk_outcome {
    walked, // the index holds every file that could be read
    failed, // a folder could not be read because its server did not answer
};

struct walk_tuning {
    std::size_t threads;        // 0 reads every folder on the calling thread
    std::size_t in_flight;      // folders read and not yet indexed, at most
    std::size_t per_folder = 2; // folders of one folder being read at once
};

// A cold disk or a share answers several reads at once about as fast as one,
// so while reads wait every thread reads; while they do not, only a few do.
// A share serves the lookups in one folder one at a time, so the reads are
// spread over the folders of several parents.
inline constexpr walk_tuning default_walk_tuning{24, 256, 2};

// Fills the index with the regular files, and links to regular files, below
// each folder (a folder that is itself a link is followed), and finishes
// it. Not entered: folders that are links, folders whose names begin with
// '.', recycle bins and system folders; folders that cannot be read for
// permission, or vanished, are skipped, and so is a folder named here that
// does not exist. The index's content does not depend on the threads'
// timing. Each library is spelled in the index as absolute_spelling gives it.
walk_outcome walk_libraries(const std::vector<native_string> &folders, library_index &index,
                            const walk_tuning &tuning = default_walk_tuning);

// The folder made absolute from the current folder without resolving links,
// with '/' separators, as UTF-8 on Windows: "/...", "C:/..." or
// "//server/share/...".
std::string absolute_spelling(const native_string &folder);

// A path spelled with '/' as the index spells it, in the system's form.
native_string native_path(std::string_view spelled);

// The folder with every link resolved, spelled as absolute_spelling spells
// paths; empty when it cannot be resolved.
std::string resolved_spelling(const native_string &folder);

// Who the file at the path is (links followed); false when it cannot be
// asked.
bool identify_file(const native_string &path, library_identity &identity);

} // namespace platform
