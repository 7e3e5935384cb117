// Feeds arbitrary bytes to the entry filter through the program's own reader
// and writer, and checks the copy against a model of the filter written from
// the rules, not from the code: the UTF-8 mark, CR LF, lone CR and LF as line
// ends, the first Ctrl-Z as the end, blank lines skipped, header lines and
// the playlist's own lines kept, entries (directive lines and a path line)
// kept exactly when their path "exists", the first path that cannot be
// tested ending the copy, and every line end written as CR LF. The tests
// run one at a time or in a pool, as the input chooses.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "filter.h"
#include "textio.h"

namespace {

using platform::presence;

std::uint32_t fnv1a(std::string_view path)
{
    std::uint32_t hash = 2166136261U;
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619U;
    }
    return hash;
}

// Arbitrary, but fixed by the input, so that every run of the same bytes
// agrees: most paths exist or not by their hash, a few cannot be tested.
presence fake_test(const void * /*context*/, std::string_view entry_path)
{
    const std::uint32_t hash = fnv1a(entry_path);
    if (hash % 61 == 0)
        return presence::unknown;
    return hash % 2 == 0 ? presence::present : presence::missing;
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

std::string model_copy(std::string_view bytes, bool &failed)
{
    const std::string mark = "\xEF\xBB\xBF";
    std::string kept;
    if (bytes.substr(0, 3) == mark) {
        kept = mark;
        bytes.remove_prefix(3);
    }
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
            const presence result = fake_test(nullptr, path);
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

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// The third byte chooses the tests one at a time, or a pool of 1 to 4
// threads over a window of 1 to 8 entries from the first test on.
sift_tuning tuning_for(std::uint8_t choice)
{
    if (choice % 2 == 0)
        return default_tuning;
    return sift_tuning{1,           std::chrono::nanoseconds(0), 1, 1U + choice / 2U % 4U,
                       256U << 10U, 1U + choice / 8U % 8U};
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
    const sift_outcome outcome = sift_entries(reader, writer, fake_test, nullptr, tuning);
    check(!reader.failed, "no read error");
    check(close_copy(writer), "the copy closes cleanly");
    std::fclose(in);

    const std::string copy(copy_bytes, copy_size);
    std::free(copy_bytes);
    for (std::size_t at = copy.find('\n'); at != std::string::npos; at = copy.find('\n', at + 1))
        check(at > 0 && copy[at - 1] == '\r', "every LF in the copy follows a CR");
    bool failed = false;
    check(copy == model_copy(input, failed), "the copy is the model's copy");
    check((outcome == sift_outcome::check_failed) == failed, "the outcome is the model's");
    return 0;
}
