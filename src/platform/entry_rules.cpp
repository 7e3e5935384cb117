#include "platform/entry_rules.h"

#include <cstdint>
#include <cstring>

#include "utf8.h"

namespace platform {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[at])
            return false;
    }
    return true;
}

// The length of the URI scheme that the text begins with, or 0: a letter,
// then letters, digits, '+' or '-', then a colon. A '.' makes it a name, so
// that "a.mp3:stream" is tested rather than kept as a stream.
std::size_t scheme_length(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_letter(text[0]))
        return 0;
    for (std::size_t at = 1; at < colon; ++at) {
        const char c = text[at];
        if (!is_letter(c) && !is_digit(c) && c != '+' && c != '-')
            return 0;
    }
    return colon;
}

bool is_escape_at(std::string_view text, std::size_t at)
{
    return text[at] == '%' && at + 2 < text.size() && hex_value(text[at + 1]) >= 0 &&
           hex_value(text[at + 2]) >= 0;
}

std::string percent_decoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (is_escape_at(text, at)) {
            decoded += static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]));
            at += 2;
        } else {
            decoded += text[at];
        }
    }
    return decoded;
}

bool has_high_bit(const char *eight_bytes)
{
    std::uint64_t word = 0;
    std::memcpy(&word, eight_bytes, 8);
    return (word & 0x8080808080808080U) != 0;
}

bool holds_nul(std::string_view text)
{
    return std::memchr(text.data(), '\0', text.size()) != nullptr;
}

bool has_escape(std::string_view text)
{
    for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1))
        if (is_escape_at(text, at))
            return true;
    return false;
}

// Only text that a player or a Windows tool might have written differently
// from the name on disk earns a second test.
bool wants_candidate(std::string_view path, bool ascii)
{
    return is_blank(path.front()) || is_blank(path.back()) ||
           path.find('\\') != std::string_view::npos || has_escape(path) ||
           (!ascii && !is_valid_utf8(path));
}

// A name can be spelled two ways in Unicode: composed (NFC, what Windows,
// Linux programs and people typing write) or decomposed (NFD, what a library
// copied from a Mac keeps). A name still missing gets one more lookup in the
// other form; plain ASCII reads the same in both, so it never does.
template <typename Test> presence or_other_form(presence found, bool ascii, Test test)
{
    if (found != presence::missing || ascii)
        return found;
    return test(name_form::other);
}

// file:///p, file://localhost/p, file://host/p and file:/p; anything else
// after "file:" names no file.
presence check_file_uri(std::string_view rest, const entry_tests &tests)
{
    std::string_view host;
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            return presence::missing;
        host = rest.substr(0, slash);
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest[0] != '/')
        return presence::missing;
    if (equals_ignoring_case(host, "localhost"))
        host = {};
    const std::string path = percent_decoded(rest);
    if (holds_nul(path))
        return presence::missing;
    const auto test = [&](name_form form) { return tests.file_uri(*tests.in, host, path, form); };
    return or_other_form(test(name_form::as_decoded), is_ascii(host) && is_ascii(path), test);
}

} // namespace

// Eight bytes at a time, the last eight overlapping the ones before: nearly
// every path is plain ASCII.
bool is_ascii(std::string_view text)
{
    const std::size_t size = text.size();
    if (size < 8) {
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        return true;
    }
    for (std::size_t at = 0; at + 8 < size; at += 8)
        if (has_high_bit(text.data() + at))
            return false;
    return !has_high_bit(text.data() + size - 8);
}

presence check_by_rules(std::string_view entry_path, const entry_tests &tests)
{
    if (entry_path.empty() || holds_nul(entry_path))
        return presence::missing;
    const std::string_view trimmed = trim_blanks(entry_path);
    const std::size_t scheme = scheme_length(trimmed);
    // A one-letter scheme is a drive.
    if (scheme >= 2) {
        if (!equals_ignoring_case(trimmed.substr(0, scheme), "file"))
            return presence::present; // a stream: nothing here can test it
        return check_file_uri(trimmed.substr(scheme + 1), tests);
    }
    const auto written = [&](name_form form) {
        return tests.as_written(*tests.in, entry_path, form);
    };
    const presence found = written(name_form::as_decoded);
    if (found != presence::missing)
        return found;
    const bool ascii = is_ascii(entry_path);
    if (!wants_candidate(entry_path, ascii))
        return or_other_form(found, ascii, written);
    std::string candidate(trimmed);
    tests.separators(candidate);
    candidate = percent_decoded(candidate);
    if (candidate.empty() || holds_nul(candidate))
        return presence::missing;
    const auto cleaned = [&](name_form form) {
        return tests.candidate(*tests.in, candidate, form);
    };
    return or_other_form(cleaned(name_form::as_decoded), is_ascii(candidate), cleaned);
}

bool other_normal_form(const native_string &name, native_string &other)
{
    if (!normalized(name, normal_form::composed, other))
        return false;
    if (other == name && !normalized(name, normal_form::decomposed, other))
        return false;
    return other != name;
}

bool is_same_identity(const file_identity &one, const file_identity &other)
{
    if (one.index != other.index)
        return false;
    if (one.device == other.device)
        return true;
    // Some file systems give every file the index 0: it tells nothing.
    return one.index != 0 && one.size == other.size &&
           one.modified_seconds == other.modified_seconds &&
           one.modified_nanoseconds == other.modified_nanoseconds;
}

bool is_valid_utf8(std::string_view text)
{
    if (is_ascii(text))
        return true;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (at + length > text.size())
            return false;
        const auto second = static_cast<unsigned char>(text[at + 1]);
        if (second < low || second > high)
            return false;
        for (std::size_t next = 2; next < length; ++next) {
            const auto byte = static_cast<unsigned char>(text[at + next]);
            if (byte < 0x80 || byte > 0xBF)
                return false;
        }
        at += length;
    }
    return true;
}

std::string windows_1252_to_utf8(std::string_view text)
{
    // 0x80 to 0x9F; the five bytes the code page leaves out stand for the
    // control characters of the same number.
    static const char16_t high_controls[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string utf8;
    utf8.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const std::uint32_t code = byte >= 0x80 && byte < 0xA0 ? high_controls[byte - 0x80] : byte;
        char bytes[4];
        utf8.append(bytes, put_utf8(bytes, code));
    }
    return utf8;
}

} // namespace platform
