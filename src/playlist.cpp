/*
 * Sorts playlist lines into items: kept lines (the #EXTM3U header and directives before any track
 * information or path), entries, and nameless entries whose path line holds a NUL. next_item keeps
 * its state in playlist_parser: directive lines gather in directives until a path line hands them
 * out with it, and they are cleared only on the following call, so the item's view stays valid.
 */
#include "playlist.h"

#include <cstring>

#include "text.h"

namespace {

bool begins_with(std::string_view text, std::string_view mark)
{
    // substr clamps to the text, so a text shorter than the mark compares unequal.
    return text.substr(0, mark.size()) == mark;
}

} // namespace

// A path line holding a NUL names nothing, since no system takes such a
// name: it goes untested, and the reader need not hold the rest of it.
line_role role_of(std::string_view line)
{
    const std::string_view text = after_blanks(line);
    if (text.empty() || text == "\n")
        return line_role::blank;
    if (text[0] == '#')
        return begins_with(text, "#EXTM3U") ? line_role::header : line_role::directive;
    if (std::memchr(text.data(), '\0', text.size()) != nullptr)
        return line_role::nameless_path;
    return line_role::path;
}

bool is_track_information(std::string_view line)
{
    return begins_with(after_blanks(line), "#EXTINF");
}

std::string_view without_line_end(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    return line;
}

bool next_item(playlist_parser &parser, line_reader &in, playlist_item &item)
{
    if (parser.entry_done) {
        parser.directives.clear();
        parser.entry_done = false;
    }
    std::string_view line;
    while (read_line(in, line)) {
        ++parser.lines_read;
        const line_role role = role_of(line);
        // The role is taken before a cut line's rest is read; only a nameless path's rest is
        // skipped.
        if (in.cut && role == line_role::nameless_path)
            skip_rest_of_line(in);
        else if (in.cut)
            finish_line(in, line);
        switch (role) {
        case line_role::blank:
            break;
        case line_role::header:
            // A header is kept wherever it stands, even after the top.
            item = {playlist_item_kind::kept_lines, line, {}, parser.lines_read};
            return true;
        case line_role::directive:
            // Once false, at_top stays false: the first track information ends the top.
            parser.at_top = parser.at_top && !is_track_information(line);
            if (parser.at_top) {
                item = {playlist_item_kind::kept_lines, line, {}, parser.lines_read};
                return true;
            }
            parser.directives.append(line);
            break;
        case line_role::path:
        case line_role::nameless_path:
            parser.at_top = false;
            parser.entry_done = true;
            // A nameless item carries its directives but no path line.
            item = {role == line_role::path ? playlist_item_kind::entry
                                            : playlist_item_kind::nameless,
                    parser.directives, role == line_role::path ? line : std::string_view(),
                    parser.lines_read};
            return true;
        }
    }
    return false;
}
