// The playlist's grammar: what each line is, the lines at the top that
// belong to the playlist itself, and the entries (directive lines and one
// path line). It reads lines and hands out items in playlist order; it
// knows nothing of tests, threads or files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "textio.h"

enum class line_role { blank, header, directive, path, nameless_path };

// Every line is read for what it begins with after its blanks and tabs. A
// line cut at its first NUL has the role of the whole line.
line_role role_of(std::string_view line);

// The directive that describes a track: the first one ends the lines that
// belong to the playlist itself.
bool is_track_information(std::string_view line);

std::string_view without_line_end(std::string_view line);

enum class playlist_item_kind {
    kept_lines, // a header line, or a line at the top: kept whatever happens
    entry,      // directive lines and a path line
    nameless,   // directive lines and a path line holding a NUL: no name to test
};

// One item. The views stay valid until the next call of next_item.
struct playlist_item {
    playlist_item_kind kind;
    std::string_view lines;     // kept_lines: the line; otherwise the directive lines
    std::string_view path_line; // entry: with its line end where it has one;
                                // nameless: empty, since its rest is never held
    std::uint64_t line;         // the last line's number, from 1
};

struct playlist_parser {
    // The directive lines of the entry being read. They must outlive the
    // read of the path line, which may move the reader's buffer.
    std::string directives;
    bool at_top = true;      // no track information and no path line met yet
    bool entry_done = false; // the directives were handed out with the last item
    std::uint64_t lines_read = 0;
};

// The next item; false at the end of the input (or after a read failure,
// which the reader records).
bool next_item(playlist_parser &parser, line_reader &in, playlist_item &item);
