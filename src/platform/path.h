// Paths and the tests on them that differ between the platforms. Paths are
// held as the system holds them: bytes on POSIX, UTF-16 on Windows. The
// copy's publishing is declared here too, for now.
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

} // namespace platform
