#include "filter.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pool.h"

namespace {

using platform::presence;
using steady = std::chrono::steady_clock;

enum class line_role { blank, header, directive, path, nameless_path };

std::string_view after_blanks(std::string_view line)
{
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

bool begins_with(std::string_view text, std::string_view mark)
{
    return text.substr(0, mark.size()) == mark;
}

// Every line is read for what it begins with after its blanks and tabs. A
// path line holding a NUL names nothing, since no system takes such a name:
// it goes untested, and the reader need not hold the rest of it. A line cut
// at its first NUL has the role of the whole line.
line_role role_of(std::string_view line)
{
    const std::string_view text = after_blanks(line);
    if (text.empty() || text == "\n")
        return line_role::blank;
    if (begins_with(text, "#EXTM3U"))
        return line_role::header;
    if (text[0] == '#')
        return line_role::directive;
    if (std::memchr(text.data(), '\0', text.size()) != nullptr)
        return line_role::nameless_path;
    return line_role::path;
}

// The directive that describes a track: the first one ends the lines that
// belong to the playlist itself.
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

// An entry, or lines kept whatever happens, waiting for its turn in the copy.
struct pending {
    pool_task task;
    std::string lines;
    bool tested;                 // false for lines kept whatever happens
    std::string_view entry_path; // in lines
    presence result;
    bool out_of_memory; // the test ran out of memory
    entry_test test;
    const void *context;
};

void run_test(void *argument)
{
    auto &entry = *static_cast<pending *>(argument);
    // An exception must not leave a pool thread: the submitter meets it
    // again when it takes the result.
    try {
        entry.result = entry.test(entry.context, entry.entry_path);
    } catch (const std::bad_alloc &) {
        entry.out_of_memory = true;
    }
}

// One pass of the filter. The tests run one at a time, watched, until they
// prove slow; from then on a pool of threads tests a window of entries
// ahead, and the copy is still written in playlist order.
struct sifter {
    copy_writer &out;
    entry_test test;
    const void *context;
    const sift_tuning &tuning;
    std::size_t tests_in_block;
    steady::time_point block_start;
    std::size_t slow_blocks;
    bool pool_refused;
    bool failed;
    // A ring of pending entries. It must outlive the pool, whose threads
    // work on it, so it is declared first.
    std::vector<pending> window;
    std::size_t oldest;
    std::size_t held;
    pool_handle pool;
};

void start_pool_for(sifter &s)
{
    s.pool = start_pool(s.tuning.threads, s.tuning.stack_bytes);
    // Without threads the tests go on one at a time.
    if (!s.pool) {
        s.pool_refused = true;
        return;
    }
    s.window.resize(s.tuning.window);
}

// Reads the clock once a block, and starts the pool once the tests have
// been slow for long enough.
void watch(sifter &s)
{
    if (++s.tests_in_block < s.tuning.block)
        return;
    const steady::time_point now = steady::now();
    const bool slow = now - s.block_start >= s.tuning.slow_test * s.tuning.block;
    s.slow_blocks = slow ? s.slow_blocks + 1 : 0;
    s.tests_in_block = 0;
    s.block_start = now;
    if (s.slow_blocks >= s.tuning.slow_blocks && !s.pool_refused)
        start_pool_for(s);
}

void write_entry(sifter &s, presence result, std::string_view lines, std::string_view path_line)
{
    if (result == presence::unknown) {
        s.failed = true;
        return;
    }
    if (result == presence::present) {
        write_line(s.out, lines);
        write_line(s.out, path_line);
    }
}

void retire_oldest(sifter &s)
{
    pending &entry = s.window[s.oldest];
    if (entry.tested) {
        wait_for(*s.pool, entry.task);
        if (entry.out_of_memory)
            throw std::bad_alloc();
        write_entry(s, entry.result, entry.lines, {});
    } else {
        write_line(s.out, entry.lines);
    }
    s.oldest = (s.oldest + 1) % s.window.size();
    --s.held;
}

// Queues lines behind the pending entries; with a path line, they are an
// entry and are tested.
void enqueue(sifter &s, std::string_view lines, std::string_view path_line)
{
    if (s.held == s.window.size())
        retire_oldest(s);
    if (s.failed)
        return;
    pending &entry = s.window[(s.oldest + s.held) % s.window.size()];
    entry.lines.assign(lines);
    entry.lines.append(path_line);
    entry.tested = !path_line.empty();
    if (entry.tested) {
        const std::size_t path_size = without_line_end(path_line).size();
        entry.entry_path = std::string_view(entry.lines).substr(lines.size(), path_size);
        entry.out_of_memory = false;
        entry.test = s.test;
        entry.context = s.context;
        entry.task = pool_task{run_test, &entry, false, nullptr};
        submit(*s.pool, entry.task);
    }
    ++s.held;
}

// Header lines and the playlist's own lines go to the copy whatever happens.
void keep_lines(sifter &s, std::string_view lines)
{
    if (s.pool)
        enqueue(s, lines, {});
    else
        write_line(s.out, lines);
}

void offer_entry(sifter &s, std::string_view directives, std::string_view path_line)
{
    if (s.pool) {
        enqueue(s, directives, path_line);
        return;
    }
    const presence result = s.test(s.context, without_line_end(path_line));
    write_entry(s, result, directives, path_line);
    watch(s);
}

void finish(sifter &s)
{
    while (s.held > 0 && !s.failed)
        retire_oldest(s);
    s.pool.reset();
}

platform::presence check_in_folder(const void *context, std::string_view entry_path)
{
    return platform::check_entry(*static_cast<const platform::folder *>(context), entry_path);
}

sift_outcome sift_pass(line_reader &in, copy_writer &out, entry_test test, const void *context,
                       const sift_tuning &tuning)
{
    sifter s{out, test, context, tuning, 0, steady::now(), 0, false, false, {}, 0, 0, nullptr};
    // The directive lines of the entry being read. They must outlive the
    // read of the path line, which may move the reader's buffer.
    std::string directives;
    bool at_top = true; // no track information and no path line met yet
    std::string_view line;
    while (!s.failed && read_line(in, line)) {
        const line_role role = role_of(line);
        if (in.cut && role == line_role::nameless_path)
            skip_rest_of_line(in);
        else if (in.cut)
            finish_line(in, line);
        switch (role) {
        case line_role::blank:
            break;
        case line_role::header:
            keep_lines(s, line);
            break;
        case line_role::directive:
            at_top = at_top && !is_track_information(line);
            if (at_top)
                keep_lines(s, line);
            else
                directives.append(line);
            break;
        case line_role::path:
            at_top = false;
            offer_entry(s, directives, line);
            directives.clear();
            break;
        case line_role::nameless_path:
            // Dropped with its directive lines, as a missing entry is.
            at_top = false;
            directives.clear();
            break;
        }
    }
    finish(s);
    return s.failed ? sift_outcome::check_failed : sift_outcome::finished;
}

} // namespace

sift_outcome sift_entries(line_reader &in, copy_writer &out, entry_test test, const void *context,
                          const sift_tuning &tuning)
{
    // Memory runs out only on a hostile playlist, such as a huge line under
    // a memory limit; the pool, if any, is stopped on the way out.
    try {
        return sift_pass(in, out, test, context, tuning);
    } catch (const std::bad_alloc &) {
        return sift_outcome::out_of_memory;
    }
}

sift_outcome filter_entries(line_reader &in, copy_writer &out,
                            const platform::folder &playlist_folder)
{
    return sift_entries(in, out, check_in_folder, &playlist_folder);
}
