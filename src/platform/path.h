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
