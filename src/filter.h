// The entry filter: one pass over the playlist that copies its header
// lines, its own lines at the top, and every entry whose path names
// something.
#pragma once

#include "moved.h"
#include "outcome.h"
#include "platform/path.h"
#include "platform/entries.h"
#include "sift.h"
#include "textio.h"

// The pass with entries found relative to the playlist folder, each fate
// handed to the sink.
sift_outcome filter_entries(line_reader &in, outcome_sink &sink,
                            const platform::folder &playlist_folder,
                            const sift_tuning &tuning = default_tuning);

// The same with --find-moved: an entry whose file is missing is offered to
// the finder, and kept with its new path line where the file moved. A
// library that could not be read ends the pass as check_failed.
sift_outcome filter_entries(line_reader &in, outcome_sink &sink,
                            const platform::folder &playlist_folder, moved_finder &finder,
                            const sift_tuning &tuning = default_tuning);

// The same, writing the copy straight to the writer.
sift_outcome filter_entries(line_reader &in, copy_writer &out,
                            const platform::folder &playlist_folder,
                            const sift_tuning &tuning = default_tuning);

// The pass over any existence test, writing the copy straight to the writer.
sift_outcome sift_entries(line_reader &in, copy_writer &out, entry_test test, const void *context,
                          const sift_tuning &tuning = default_tuning,
                          const sift_probes &probes = system_probes);
