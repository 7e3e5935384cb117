// The path line written for an entry whose file moved: in the form the old
// line had (relative, absolute or a file: URI), with its separators and in
// its encoding. Pure text: the caller asks the system what it must.
#pragma once

#include <string>
#include <string_view>

#include "textio.h"

// Where the file is now, every path with '/' separators.
struct new_location {
    // The library's folder as given, made absolute without resolving
    // links, then the path below it: "/...", "C:/..." or "//server/share/...".
    std::string absolute;
    // From the playlist's folder as written to the file, with "../" where
    // needed; empty where there is none (another drive or share).
    std::string relative_plain;
    // The same between the folders as the system resolves them.
    std::string relative_resolved;
    // relative_plain, taken from the playlist's folder, names the file.
    bool plain_names_file;
};

// The path from an absolute folder to an absolute file, lexically, with
// "../" where needed; empty where they share no root.
std::string relative_path(std::string_view from_folder, std::string_view to_file);

// The absolute path as a file: URI, every byte outside RFC 3986's pchar
// (and '/') escaped as upper-case %XX.
std::string file_uri_of(std::string_view absolute);

// The new path line, without its line end, for the old one (without its
// line end) in a playlist stored so. False where the path cannot be written
// there: a name whose bytes are not UTF-8, in a UTF-16 playlist.
bool new_path_line(std::string_view old_line, const new_location &where, text_encoding encoding,
                   std::string &line);

// UTF-8 text as Windows-1252; false where a character has no place in it.
bool utf8_to_windows_1252(std::string_view utf8, std::string &result);
