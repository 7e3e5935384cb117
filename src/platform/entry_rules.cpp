#include "platform/entry_rules.h"

#include <cstdint>
#include <cstring>

#include "text.h"

namespace platform {

namespace {

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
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

bool holds_nul(std::string_view text)
{
    return std::memchr(text.data(), '\0', text.size()) != nullptr;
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

} // namespace platform
