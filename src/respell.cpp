/*
 * Builds the path line for a moved entry. form_of sorts the old line into three forms: a file:
 * URI, a path that is absolute on either platform, or a relative path. new_path_line then picks a
 * URI from file_uri_of, a relative path, or the absolute path. It switches to backslashes where
 * the old line used them, and encodes the result through encoded, which may turn UTF-8 into
 * Windows-1252. split and relative_path work only on '/'-separated paths.
 */
#include "respell.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include "text.h"

namespace {

enum class line_form { relative, absolute, file_uri };

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool has_file_scheme(std::string_view text)
{
    // The text needs at least "file:", with the colon fifth; the letters are compared without
    // case, so "FILE:" counts too.
    if (text.size() < 5 || text[4] != ':')
        return false;
    for (std::size_t at = 0; at < 4; ++at)
        if (std::tolower(static_cast<unsigned char>(text[at])) != "file"[at])
            return false;
    return true;
}

// A line is absolute when it is so on either platform: a player on the
// other one wrote it as a full path.
line_form form_of(std::string_view line)
{
    const std::string_view text = trim_blanks(line);
    if (has_file_scheme(text))
        return line_form::file_uri;
    if (!text.empty() && is_separator(text[0]))
        return line_form::absolute;
    // A drive path such as "C:\x" or "c:/x"; "C:x", without a separator, stays relative.
    if (text.size() >= 3 && is_letter(text[0]) && text[1] == ':' && is_separator(text[2]))
        return line_form::absolute;
    return line_form::relative;
}

// A POSIX path, which '\' would not separate: "/..." but not "//server".
bool is_posix_absolute(std::string_view path)
{
    return !path.empty() && path[0] == '/' && path.substr(0, 2) != "//";
}

// The root a path is taken from ("/", "C:" or "//server/share"), and its
// folders and name.
struct split_path {
    std::string root;
    std::vector<std::string_view> components;
};

split_path split(std::string_view path)
{
    split_path result;
    std::size_t at = 0;
    // A share keeps "//server/share" as its root: for "//srv/music/a.mp3" the finds give 5, then
    // 11, so the root is "//srv/music" and the components start at 11. With no share part, the
    // whole path is the root and there are no components.
    if (path.substr(0, 2) == "//") {
        std::size_t end = path.find('/', 2);
        end = end == std::string_view::npos ? end : path.find('/', end + 1);
        result.root.assign(path.substr(0, end));
        at = end == std::string_view::npos ? path.size() : end;
    } else if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
        // The drive letter is upper-cased so that "c:" and "C:" give the same root in
        // relative_path.
        result.root = {static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))), ':'};
        at = 2;
    } else {
        result.root = "/";
    }
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(at, end - at);
        // Empty and "." components are dropped, so "a//./b" gives a and b; ".." is kept as
        // written, not resolved.
        if (!component.empty() && component != ".")
            result.components.push_back(component);
        at = end + 1;
    }
    return result;
}

bool is_pchar(unsigned char c)
{
    // The < 0x80 test keeps only ASCII letters and digits unescaped, whatever isalnum says of
    // higher bytes under the locale.
    if (std::isalnum(c) != 0 && c < 0x80)
        return true;
    for (const char allowed : std::string_view("-._~!$&'()*+,;=:@/"))
        if (c == static_cast<unsigned char>(allowed))
            return true;
    return false;
}

void to_backslashes(std::string &path)
{
    for (char &c : path)
        if (c == '/')
            c = '\\';
}

// Decodes one UTF-8 character at `at` (valid text assumed) and moves past it.
std::uint32_t next_code(std::string_view text, std::size_t &at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    std::uint32_t code = lead;
    // The lead byte sets the length. For example, "é" is C3 A9: the lead gives 0x03, then (0x03 <<
    // 6) | 0x29 = 0xE9.
    if (lead >= 0xF0) {
        length = 4;
        code = lead & 0x07U;
    } else if (lead >= 0xE0) {
        length = 3;
        code = lead & 0x0FU;
    } else if (lead >= 0xC0) {
        length = 2;
        code = lead & 0x1FU;
    }
    for (std::size_t next = 1; next < length; ++next)
        code = code << 6U | (static_cast<unsigned char>(text[at + next]) & 0x3FU);
    at += length;
    return code;
}

// Writes the path in the encoding the playlist and the old line call for.
bool encoded(std::string_view old_line, const std::string &path, text_encoding encoding,
             std::string &line)
{
    const bool utf8 = is_valid_utf8(path);
    // Bytes that are not UTF-8 cannot be written into a UTF-16 playlist, so the line is refused.
    if (!utf8 && (encoding == text_encoding::utf16le || encoding == text_encoding::utf16be))
        return false;
    // In a byte playlist whose old line is not UTF-8, a UTF-8 path is converted to Windows-1252
    // when every character fits. Otherwise the path's bytes go in unchanged.
    if (utf8 && encoding == text_encoding::bytes && !is_valid_utf8(old_line) &&
        utf8_to_windows_1252(path, line))
        return true;
    line = path;
    return true;
}

} // namespace

std::string relative_path(std::string_view from_folder, std::string_view to_file)
{
    const split_path from = split(from_folder);
    const split_path to = split(to_file);
    // Different roots (another drive or share), or a target with no components, give an empty
    // result, meaning there is no relative path.
    if (from.root != to.root || to.components.empty())
        return {};
    std::size_t shared = 0;
    // The file's own name is never counted as shared, so it always appears. From "/m/a" to
    // "/m/b/x.mp3", shared is 1, giving one "../" and then "b/x.mp3", which is "../b/x.mp3".
    while (shared < from.components.size() && shared + 1 < to.components.size() &&
           from.components[shared] == to.components[shared])
        ++shared;
    std::string path;
    for (std::size_t up = shared; up < from.components.size(); ++up)
        path += "../";
    for (std::size_t down = shared; down < to.components.size(); ++down) {
        path.append(to.components[down]);
        if (down + 1 < to.components.size())
            path += '/';
    }
    return path;
}

std::string file_uri_of(std::string_view absolute)
{
    static const char hex[] = "0123456789ABCDEF";
    // file:///C:/x for a drive; file://server/share/x for a share.
    std::string uri = "file:///";
    if (absolute.substr(0, 2) == "//")
        uri = "file:";
    else if (absolute.substr(0, 1) == "/")
        uri = "file://";
    for (const char c : absolute) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_pchar(byte)) {
            uri += c;
        } else {
            uri += '%';
            uri += hex[byte >> 4U];
            uri += hex[byte & 0x0FU];
        }
    }
    return uri;
}

bool new_path_line(std::string_view old_line, const new_location &where, text_encoding encoding,
                   std::string &line)
{
    const line_form form = form_of(old_line);
    if (form == line_form::file_uri) {
        line = file_uri_of(where.absolute);
        return true;
    }
    std::string path = where.absolute;
    // A relative old line takes the relative path that plain_names_file chooses; where that one is
    // empty, the absolute path stands.
    if (form == line_form::relative) {
        const std::string &relative =
            where.plain_names_file ? where.relative_plain : where.relative_resolved;
        if (!relative.empty())
            path = relative;
    }
    const bool relative = path != where.absolute;
    // A "/..." POSIX absolute path keeps its slashes, since '\' would not separate it there.
    // Relative, drive and share paths take backslashes when the old line had any.
    if (old_line.find('\\') != std::string_view::npos && (relative || !is_posix_absolute(path)))
        to_backslashes(path);
    return encoded(old_line, path, encoding, line);
}

bool utf8_to_windows_1252(std::string_view utf8, std::string &result)
{
    // 0x80 to 0x9F; the five bytes the code page leaves out stand for the
    // control characters of the same number.
    static const char16_t high_controls[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string bytes;
    bytes.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        const std::uint32_t code = next_code(utf8, at);
        // ASCII and 0xA0 to 0xFF map to the same byte. Any other character must appear in
        // high_controls, and its index added to 0x80 is the byte; a character outside both fails.
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            bytes += static_cast<char>(code);
            continue;
        }
        std::size_t slot = 0;
        while (slot < 32 && high_controls[slot] != code)
            ++slot;
        if (slot == 32)
            return false;
        bytes += static_cast<char>(0x80 + slot);
    }
    // result is assigned only on success, so a failed conversion leaves the caller's string as it
    // was.
    result = bytes;
    return true;
}
