// Feeds arbitrary bytes to the entry filter through the program's own reader
// and writer, and checks the copy against a model of the filter written from
// the rules, not from the code: the UTF-8 and UTF-16 marks (UTF-16 text
// modelled as UTF-8 that keeps lone surrogates), CR LF, lone CR and LF as line
// ends, the first Ctrl-Z as the end, blank lines skipped, header lines and
// the playlist's own lines kept, entries (directive lines and a path line)
// kept exactly when the reading rules find their path in a made-up file
// system (streams, file: URIs, the path as written, the cleaned-up path, and
// the other Unicode normal form of a name that is not plain ASCII), a path
// holding NUL never tested and dropped, the first path that cannot be tested
// ending the copy, and every line end written as CR LF. The tests run one at
// a time or in a pool, or move between the two, as the input chooses.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utf8proc.h>
#include <vector>

#include "filter.h"
#include "platform/entry_rules.h"
#include "text.h"
#include "textio.h"
#include "../scripted_probes.h"

namespace {

using platform::presence;

// The made-up file system. Arbitrary, but fixed by the input, so that every
// run of the same bytes agrees: most names exist or not by their hash, a
// few cannot be tested.
presence fake_lookup(std::string_view name)
{
    const std::uint32_t hash = name_hash(name);
    if (hash % 61 == 0)
        return presence::unknown;
    return hash % 2 == 0 ? presence::present : presence::missing;
}

// The platform's tests over the made-up file system: a file: URI of another
// host is looked up as //host/path.
presence fake_name(const std::string &name, platform::name_form form)
{
    if (form == platform::name_form::as_decoded)
        return fake_lookup(name);
    std::string other;
    if (!platform::other_normal_form(name, other))
        return presence::missing;
    return fake_lookup(other);
}

presence fake_as_written(const platform::folder & /*in*/, std::string_view path,
                         platform::name_form form)
{
    return fake_name(std::string(path), form);
}

presence fake_file_uri(const platform::folder & /*in*/, std::string_view host,
                       const std::string &path, platform::name_form form)
{
    return fake_name(host.empty() ? path : "//" + std::string(host) + path, form);
}

presence fake_candidate(const platform::folder & /*in*/, const std::string &path,
                        platform::name_form form)
{
    return fake_name(path, form);
}

void fake_separators(std::string &path)
{
    for (char &c : path)
        if (c == '\\')
            c = '/';
}

// The tests move the made-up clock, so that the input also decides when
// the pool starts and stops: some tests wait long, others are quick.
presence fake_test(const void * /*context*/, std::string_view entry_path)
{
    const bool waits = (name_hash(entry_path) >> 8U) % 4 != 0;
    scripted_time += waits ? std::chrono::microseconds(100) : std::chrono::microseconds(1);
    scripted_waits += waits ? 1 : 0;
    static const platform::folder none{{}, -1, false};
    const platform::entry_tests tests{&none, fake_as_written, fake_file_uri, fake_candidate,
                                      fake_separators};
    return platform::check_by_rules(entry_path, tests);
}

// The reading rules, as the README states them, over the same file system.

bool is_model_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_model_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_model_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool model_escape_at(const std::string &text, std::size_t at)
{
    return text[at] == '%' && at + 2 < text.size() && is_model_hex(text[at + 1]) &&
           is_model_hex(text[at + 2]);
}

std::string model_decoded(const std::string &text)
{
    std::string decoded;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (model_escape_at(text, at)) {
            decoded += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
            at += 2;
        } else {
            decoded += text[at];
        }
    }
    return decoded;
}

bool model_valid_utf8(const std::string &text)
{
    const auto *bytes = reinterpret_cast<const utf8proc_uint8_t *>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t code = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &code);
        if (length <= 0)
            return false;
        at += length;
    }
    return true;
}

bool model_ascii(const std::string &text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// NFC where the name is not in NFC, NFD where it is; empty where the name
// is no UTF-8 or reads the same in both.
std::string model_other_form(const std::string &name)
{
    const std::string backing = name + '\0';
    std::string forms[2];
    utf8proc_uint8_t *(*normalize[2])(const utf8proc_uint8_t *) = {utf8proc_NFC, utf8proc_NFD};
    for (int which = 0; which < 2; ++which) {
        utf8proc_uint8_t *made =
            normalize[which](reinterpret_cast<const utf8proc_uint8_t *>(backing.data()));
        if (made == nullptr)
            return {};
        forms[which] = reinterpret_cast<const char *>(made);
        std::free(made);
    }
    const std::string &other = forms[0] != name ? forms[0] : forms[1];
    return other != name ? other : std::string();
}

// A name missing as it is gets one more lookup in its other normal form,
// only when it is not plain ASCII.
presence model_lookup(const std::string &name)
{
    const presence found = fake_lookup(name);
    if (found != presence::missing || model_ascii(name) || !model_valid_utf8(name))
        return found;
    const std::string other = model_other_form(name);
    return other.empty() ? presence::missing : fake_lookup(other);
}

presence model_file_uri(std::string rest)
{
    std::string host;
    if (rest.rfind("//", 0) == 0) {
        const std::size_t slash = rest.find('/', 2);
        if (slash == std::string::npos)
            return presence::missing;
        host = rest.substr(2, slash - 2);
        rest.erase(0, slash);
    }
    if (rest.empty() || rest[0] != '/')
        return presence::missing;
    std::string lower_host = host;
    for (char &c : lower_host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower_host == "localhost")
        host.clear();
    const std::string path = model_decoded(rest);
    if (path.find('\0') != std::string::npos)
        return presence::missing;
    return model_lookup(host.empty() ? path : "//" + host + path);
}

presence model_presence(const std::string &path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return presence::missing;
    std::size_t first = 0;
    std::size_t end = path.size();
    while (first < end && is_model_blank(path[first]))
        ++first;
    while (end > first && is_model_blank(path[end - 1]))
        --end;
    const std::string trimmed = path.substr(first, end - first);
    // A URI scheme: a letter, then letters, digits, '+' or '-', then a
    // colon; one letter is a drive.
    std::size_t colon = 0;
    while (colon < trimmed.size() &&
           (is_model_letter(trimmed[colon]) ||
            (colon > 0 && (std::isdigit(static_cast<unsigned char>(trimmed[colon])) != 0 ||
                           trimmed[colon] == '+' || trimmed[colon] == '-'))))
        ++colon;
    if (colon >= 2 && colon < trimmed.size() && trimmed[colon] == ':') {
        std::string scheme = trimmed.substr(0, colon);
        for (char &c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme != "file")
            return presence::present;
        return model_file_uri(trimmed.substr(colon + 1));
    }
    const presence written = fake_lookup(path);
    if (written != presence::missing)
        return written;
    bool escaped = false;
    for (std::size_t at = 0; at < path.size(); ++at)
        escaped = escaped || model_escape_at(path, at);
    const bool cleaned_differs = first > 0 || end < path.size() ||
                                 path.find('\\') != std::string::npos || escaped ||
                                 !model_valid_utf8(path);
    if (!cleaned_differs)
        return model_lookup(path);
    std::string cleaned = trimmed;
    for (char &c : cleaned)
        if (c == '\\')
            c = '/';
    cleaned = model_decoded(cleaned);
    if (cleaned.empty() || cleaned.find('\0') != std::string::npos)
        return presence::missing;
    return model_lookup(cleaned);
}

// The input as the reader must see it, one string a line.
std::vector<std::string> model_lines(std::string_view bytes)
{
    bytes = bytes.substr(0, bytes.find('\x1a'));
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != '\r' && bytes[at] != '\n') {
            line += bytes[at];
            continue;
        }
        if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')
            ++at;
        lines.push_back(line + "\n");
        line.clear();
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

bool starts_with(const std::string &text, const char *mark)
{
    return text.rfind(mark, 0) == 0;
}

// The copy of 8-bit text without its mark.
std::string model_copy_of_text(std::string_view bytes, bool &failed)
{
    std::string kept;
    bool at_top = true;
    std::string directives;
    failed = false;
    for (const std::string &line : model_lines(bytes)) {
        const std::string text = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        if (text.empty() || text == "\n")
            continue;
        if (starts_with(text, "#EXTM3U")) {
            kept += line;
        } else if (text[0] == '#') {
            at_top = at_top && !starts_with(text, "#EXTINF");
            (at_top ? kept : directives) += line;
        } else {
            at_top = false;
            std::string path = line;
            if (path.back() == '\n')
                path.pop_back();
            // A path holding NUL names nothing and is never tested.
            if (path.find('\0') != std::string::npos) {
                directives.clear();
                continue;
            }
            const presence result = model_presence(path);
            if (result == presence::unknown) {
                failed = true;
                break;
            }
            if (result == presence::present)
                kept += directives + line;
            directives.clear();
        }
    }
    std::string written;
    for (const char c : kept)
        written += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return written;
}

void append_utf8(std::string &text, std::uint32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | code >> 6U);
        text += static_cast<char>(0x80 | (code & 0x3FU));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | code >> 12U);
        text += static_cast<char>(0x80 | (code >> 6U & 0x3FU));
        text += static_cast<char>(0x80 | (code & 0x3FU));
    } else {
        text += static_cast<char>(0xF0 | code >> 18U);
        text += static_cast<char>(0x80 | (code >> 12U & 0x3FU));
        text += static_cast<char>(0x80 | (code >> 6U & 0x3FU));
        text += static_cast<char>(0x80 | (code & 0x3FU));
    }
}

// UTF-16 code units, an odd last byte left out, as UTF-8 in which a lone
// surrogate stands as its own three bytes.
std::string units_as_utf8(std::string_view bytes, bool little_endian)
{
    std::vector<std::uint32_t> units;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        units.push_back(little_endian ? first | second << 8U : first << 8U | second);
    }
    std::string text;
    for (std::size_t at = 0; at < units.size(); ++at) {
        const std::uint32_t unit = units[at];
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && at + 1 < units.size() &&
                          units[at + 1] >= 0xDC00 && units[at + 1] <= 0xDFFF;
        if (pair) {
            append_utf8(text, 0x10000 + ((unit - 0xD800) << 10U) + (units[at + 1] - 0xDC00));
            ++at;
        } else {
            append_utf8(text, unit);
        }
    }
    return text;
}

// The reverse of units_as_utf8, for text that it made.
std::string utf8_as_units(std::string_view text, bool little_endian)
{
    std::string bytes;
    auto put = [&bytes, little_endian](std::uint32_t unit) {
        const auto high = static_cast<char>(unit >> 8U);
        const auto low = static_cast<char>(unit & 0xFFU);
        bytes += little_endian ? low : high;
        bytes += little_endian ? high : low;
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1 ? lead : lead & (0x7FU >> length);
        for (std::size_t next = 1; next < length; ++next)
            code = code << 6U | (static_cast<unsigned char>(text[at + next]) & 0x3FU);
        at += length;
        if (code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10U));
            put(0xDC00 + ((code - 0x10000) & 0x3FFU));
        } else {
            put(code);
        }
    }
    return bytes;
}

// The copy: the mark tells the encoding, and the copy keeps it.
std::string model_copy(std::string_view bytes, bool &failed)
{
    const std::string_view utf8_mark = "\xEF\xBB\xBF";
    if (bytes.substr(0, 3) == utf8_mark)
        return std::string(utf8_mark) + model_copy_of_text(bytes.substr(3), failed);
    const bool little_endian = bytes.substr(0, 2) == "\xFF\xFE";
    if (!little_endian && bytes.substr(0, 2) != "\xFE\xFF")
        return model_copy_of_text(bytes, failed);
    const std::string text = units_as_utf8(bytes.substr(2), little_endian);
    return std::string(bytes.substr(0, 2)) +
           utf8_as_units(model_copy_of_text(text, failed), little_endian);
}

void check(bool condition, const char *what)
{
    if (!condition) {
        (void)std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// The third byte chooses the program's tuning, or a pool of 1 to 4 threads
// over a window of 1 to 8 entries, from the first test on or started and
// stopped by the made-up clock and waits after blocks of 1 or 2 tests.
sift_tuning tuning_for(std::uint8_t choice)
{
    if (choice % 4 == 0)
        return default_tuning;
    sift_tuning tuning = default_tuning;
    tuning.policy.block = 1U + choice / 64U % 2U;
    tuning.policy.start_blocks = choice % 4 == 1 ? 0 : 1U + choice / 128U;
    tuning.policy.pool_block = 1U + choice / 4U % 4U;
    tuning.threads = 1U + choice / 16U % 4U;
    tuning.window = 1U + choice / 4U % 8U;
    tuning.most_pending = tuning.window + choice / 32U % 2U;
    tuning.batch = 1U + choice / 8U % 3U;
    return tuning;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The first two bytes choose small buffers, so that short inputs also
    // cross the reader's refills and growth and the writer's flushes.
    if (size < 3)
        return 0;
    const std::size_t read_size = 1 + data[0] % 32;
    const std::size_t write_size = 1 + data[1] % 32;
    const sift_tuning tuning = tuning_for(data[2]);
    const std::string input(reinterpret_cast<const char *>(data) + 3, size - 3);
    // UTF-16 playlists are read by other rules, checked by the unit tests.
    if (input.size() >= 2 &&
        ((input[0] == '\xFF' && input[1] == '\xFE') || (input[0] == '\xFE' && input[1] == '\xFF')))
        return 0;
    // fmemopen refuses an empty buffer; one spare byte past the end is never read.
    std::string backing = input + '\0';
    std::FILE *in = fmemopen(backing.data(), input.size(), "rb");
    char *copy_bytes = nullptr;
    std::size_t copy_size = 0;
    std::FILE *out = open_memstream(&copy_bytes, &copy_size);
    check(in != nullptr && out != nullptr, "streams open");

    line_reader reader = make_reader(in, read_size);
    copy_writer writer = make_writer(out, reader.encoding, write_size);
    const sift_outcome outcome = sift_entries(reader, writer, fake_test, nullptr, tuning,
                                              data[2] % 4 == 0 ? system_probes : scripted_probes);
    check(!reader.failed, "no read error");
    check(close_copy(writer), "the copy closes cleanly");
    (void)std::fclose(in);

    const std::string copy(copy_bytes, copy_size);
    std::free(copy_bytes);
    if (reader.encoding != text_encoding::utf16le && reader.encoding != text_encoding::utf16be) {
        for (std::size_t at = copy.find('\n'); at != std::string::npos;
             at = copy.find('\n', at + 1))
            check(at > 0 && copy[at - 1] == '\r', "every LF in the copy follows a CR");
    }
    bool failed = false;
    check(copy == model_copy(input, failed), "the copy is the model's copy");
    check((outcome == sift_outcome::check_failed) == failed, "the outcome is the model's");
    return 0;
}
