// Windows' rules that need no file system: path_windows.cpp applies them,
// and the tests reach them through this header alone.
#pragma once

#ifdef _WIN32

#include "platform/entries.h"
#include "platform/path.h"

namespace platform {

// What a failed test's error code says about the entry.
presence presence_after_error(unsigned long error);

// The entry taken relative to the playlist's full folder path: "M:x" on the
// folder's own drive relative to the folder, on another drive from its root.
native_string entry_in_folder(const native_string &folder, const native_string &entry);

// The path that a file: URI names, from its host (empty for this machine)
// and its path with the escapes decoded.
native_string file_uri_path(const native_string &host, const native_string &path);

} // namespace platform

#endif
