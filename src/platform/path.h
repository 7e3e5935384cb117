// Path and file operations that differ between the platforms. Paths are
// held as the system holds them: bytes on POSIX, UTF-16 on Windows.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

#ifdef _WIN32
using native_char = wchar_t;
#else
using native_char = char;
#endif
using native_string = std::basic_string<native_char>;

// The command line's arguments, the program's name first, exactly as typed.
std::vector<native_string> arguments(int argc, char *argv[]);

// Something exists at the path.
bool path_exists(const native_string &path);

// The path has a folder part, as opposed to being a bare name.
bool path_has_folder(const native_string &path);

// The path with its last component cut off.
native_string folder_of(const native_string &path);

// The name taken relative to the folder, unless it is a full path.
native_string join_path(const native_string &folder, const native_string &name);

// Opens a file in binary mode ("rb" or "wb").
std::FILE *open_file(const native_string &path, const char *mode);

// The copy under construction. A regular file is written to a temporary
// file beside it and put in place whole by publish_copy, so that a run that
// fails or is interrupted leaves the file under the save name as it was.
// Anything else (a FIFO, a device, or a folder where no file can be made) is
// written directly.
struct pending_copy {
    std::FILE *file;         // null when the copy cannot be written
    native_string target;    // what the save name names, links followed
    native_string temporary; // empty when written directly
};

// Opens the copy for the save path. Until publish_copy or abandon_copy, an
// interruption (SIGINT, SIGTERM, SIGHUP, SIGPIPE; on Windows Ctrl-C,
// Ctrl-Break, closing the console) removes the temporary file and ends the
// process as it would have ended anyway.
pending_copy begin_copy(const native_string &save_path);

// Syncs and closes the copy (its writer already flushed) and renames it
// over the save name. False when any of it failed; the save name then
// holds what it held before and the temporary file is gone.
bool publish_copy(pending_copy &copy);

// Closes the copy and removes the temporary file, leaving the save name as
// it was.
void abandon_copy(pending_copy &copy);

// The stream that was opened is a folder rather than a file.
bool is_folder(std::FILE *opened);

// The path names the very file that is open in the stream, under any
// spelling or link, or as a stacked file system (a passthrough mount) shows
// it.
bool is_same_file(std::FILE *opened, const native_string &path);

// The path's folder is the very folder named, under any spelling or link.
// A folder that does not exist is no folder; on Windows a path that names a
// stream of a file (a ':' after its drive) lies in no folder.
bool is_in_folder(const native_string &path, const native_string &folder);

enum class normal_form {
    composed,   // NFC
    decomposed, // NFD
};

// The text in that Unicode normal form; false where it is not valid text.
bool normalized(const native_string &text, normal_form form, native_string &result);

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

#ifdef _WIN32
// Windows' rules that need no file system, for the tests as well.

// What a failed test's error code says about the entry.
presence presence_after_error(unsigned long error);

// The entry taken relative to the playlist's full folder path: "M:x" on the
// folder's own drive relative to the folder, on another drive from its root.
native_string entry_in_folder(const native_string &folder, const native_string &entry);

// The path that a file: URI names, from its host (empty for this machine)
// and its path with the escapes decoded.
native_string file_uri_path(const native_string &host, const native_string &path);
#endif

} // namespace platform
