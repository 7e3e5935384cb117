// Finding an entry's file relative to the playlist folder.
#pragma once

#include <string>
#include <string_view>

#include "platform/path.h"

namespace platform {

// The playlist folder, opened once so that each entry is found relative to
// it without walking the folder's own path again.
struct folder {
    native_string path;
    int handle;        // -1 where the platform keeps none
    bool utf8_entries; // the playlist's text is known to be UTF-8
};

// marked: the playlist began with a byte-order mark.
folder open_folder(const native_string &path, const native_string &playlist_path, bool marked);
void close_folder(folder &opened);

// A pool thread's own handle of the playlist folder, so that threads do not
// share one open file (the kernel counts each lookup's use of a shared
// one). Null where the platform keeps no handle or none could be opened:
// the thread then tests with the shared folder.
const folder *open_thread_folder(const folder &shared);
void close_thread_folder(const folder *own);

enum class presence {
    present, // something is there, or the entry is a stream that cannot be tested
    missing, // the system says that nothing is there
    unknown, // the test failed twice for another reason
};

// Whether the entry path (a path line without its line end) names
// something, taken relative to the folder: streams, file: URIs, the path as
// written and, failing that, its cleaned-up candidate; a name still missing
// in its other Unicode normal form. Safe to call from several threads at
// once.
presence check_entry(const folder &in, std::string_view entry_path);

} // namespace platform
