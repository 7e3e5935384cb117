#include "filter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "pool.h"

namespace {

using platform::presence;

std::chrono::nanoseconds steady_now()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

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
    if (text[0] == '#')
        return begins_with(text, "#EXTM3U") ? line_role::header : line_role::directive;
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

// What every test needs, shared by the pending entries, and what the pool's
// tests have done so far, counted as they finish.
struct test_setup {
    entry_test test;
    const void *context;
    const sift_probes &probes;
    std::atomic<std::uint64_t> tested{0};
    std::atomic<std::uint64_t> waited{0};
};

// An entry, or lines kept whatever happens, waiting for its turn in the copy.
struct pending {
    pool_task task;
    std::string lines;
    bool tested;                 // false for lines kept whatever happens
    std::string_view entry_path; // in lines
    presence result;
    bool out_of_memory; // the test ran out of memory
    test_setup *setup;
};

void run_test(void *argument)
{
    auto &entry = *static_cast<pending *>(argument);
    test_setup &setup = *entry.setup;
    platform::wait_meter meter{};
    setup.probes.start_meter(meter);
    // An exception must not leave a pool thread: the submitter meets it
    // again when it takes the result.
    try {
        entry.result = setup.test(setup.context, entry.entry_path);
    } catch (const std::bad_alloc &) {
        entry.out_of_memory = true;
    }
    setup.probes.note_test(meter);
    if (setup.probes.waits_seen(meter) > 0)
        setup.waited.fetch_add(1, std::memory_order_relaxed);
    setup.tested.fetch_add(1, std::memory_order_relaxed);
}

// Tests of one folder go to the pool as one group: some shares serve the
// lookups in a folder one at a time. Only the pool's order depends on it.
std::size_t folder_group(std::string_view entry_path)
{
    const std::size_t end = entry_path.find_last_of("/\\");
    std::size_t hash = 2166136261U;
    for (const char c : entry_path.substr(0, end == std::string_view::npos ? 0 : end)) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619U;
    }
    return hash;
}

// One pass of the filter. The tests run one at a time, measured by blocks,
// until the policy starts the pool; a pool of threads then tests a window of
// entries ahead until the policy stops it, and the copy is still written in
// playlist order.
struct sifter {
    copy_writer &out;
    test_setup setup;
    const sift_tuning &tuning;
    parallel_policy policy;
    bool parallel = false;
    bool stopping = false; // the policy stopped the pool: the window drains first
    bool pool_refused = false;
    bool failed = false;
    // Tests one at a time.
    std::size_t tests_in_block = 0;
    std::chrono::nanoseconds block_start{};
    platform::wait_meter meter{};
    bool meter_fresh = false; // started at the current block's start
    // The pool's tests, counted at the start of the block being measured.
    std::uint64_t tested_before_block = 0;
    std::uint64_t waited_before_block = 0;
    std::chrono::nanoseconds pool_block_start{};
    // The pending entries, oldest first. They must outlive the pool, whose
    // threads work on them, so they are declared first; a deque keeps them
    // in place as it grows.
    std::deque<pending> window{};
    std::size_t window_bytes = 0;
    std::vector<pool_task *> unsubmitted{};
    pool_handle pool{};
};

void go_parallel(sifter &s)
{
    if (!s.pool)
        s.pool = start_pool(s.tuning.threads, s.tuning.stack_bytes);
    // Without threads the tests go on one at a time.
    if (!s.pool) {
        s.pool_refused = true;
        return;
    }
    s.parallel = true;
    s.tested_before_block = s.setup.tested.load(std::memory_order_relaxed);
    s.waited_before_block = s.setup.waited.load(std::memory_order_relaxed);
    s.pool_block_start = s.setup.probes.now();
}

// Reads the clock once a block, and the evidence of waits only for a block
// slow enough to be evidence, whose meter was started at its start.
void watch(sifter &s)
{
    if (++s.tests_in_block < s.tuning.policy.block)
        return;
    const std::chrono::nanoseconds now = s.setup.probes.now();
    const std::chrono::nanoseconds elapsed = now - s.block_start;
    std::size_t waited = 0;
    const bool slow = slow_enough(s.policy, s.tests_in_block, elapsed);
    if (slow && s.meter_fresh)
        waited = static_cast<std::size_t>(
            std::min<std::uint64_t>(s.setup.probes.waits_seen(s.meter), s.tests_in_block));
    if (slow)
        s.setup.probes.start_meter(s.meter);
    s.meter_fresh = slow;
    const bool start = start_after(s.policy, {s.tests_in_block, waited, elapsed});
    s.tests_in_block = 0;
    s.block_start = now;
    if (start && !s.pool_refused)
        go_parallel(s);
}

void go_one_at_a_time(sifter &s)
{
    s.parallel = false;
    s.stopping = false;
    s.tests_in_block = 0;
    s.meter_fresh = false;
    s.block_start = s.setup.probes.now();
}

// The pool is measured by the tests it has finished, in whatever order, as
// the copy takes each entry: the copy takes entries in playlist order, and
// where a share serves one folder's tests one at a time, the oldest folder
// holds the copy up while the pool works on the folders after it.
void measure_pool(sifter &s)
{
    if (s.stopping)
        return;
    const std::uint64_t tested =
        s.setup.tested.load(std::memory_order_relaxed) - s.tested_before_block;
    if (tested < s.tuning.policy.pool_block)
        return;
    const std::uint64_t waited =
        s.setup.waited.load(std::memory_order_relaxed) - s.waited_before_block;
    const std::chrono::nanoseconds now = s.setup.probes.now();
    // A test may be counted as waiting before it is counted as finished.
    s.stopping = stop_after(s.policy, {static_cast<std::size_t>(tested),
                                       static_cast<std::size_t>(std::min(waited, tested)),
                                       now - s.pool_block_start});
    s.tested_before_block += tested;
    s.waited_before_block += waited;
    s.pool_block_start = now;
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

void hand_over(sifter &s)
{
    submit(*s.pool, s.unsubmitted.data(), s.unsubmitted.size());
    s.unsubmitted.clear();
}

void retire_oldest(sifter &s)
{
    pending &entry = s.window.front();
    if (entry.tested) {
        if (!s.unsubmitted.empty())
            hand_over(s);
        wait_for(*s.pool, entry.task);
        if (entry.out_of_memory)
            throw std::bad_alloc();
        write_entry(s, entry.result, entry.lines, {});
        measure_pool(s);
    } else {
        write_line(s.out, entry.lines);
    }
    s.window_bytes -= entry.lines.size();
    s.window.pop_front();
}

// The window grows past its least only while the folders in flight are
// fewer than the threads.
bool window_full(sifter &s, std::size_t adding)
{
    const std::size_t held = s.window.size();
    if (held == 0)
        return false;
    if (held >= s.tuning.most_pending || s.window_bytes + adding > s.tuning.most_bytes)
        return true;
    return held >= s.tuning.window && groups_in_flight(*s.pool) >= thread_count(*s.pool);
}

// Queues lines behind the pending entries; with a path line, they are an
// entry and are tested. A full window gives up a batch of entries at once,
// so that the pool is handed a batch at a time.
void enqueue(sifter &s, std::string_view lines, std::string_view path_line)
{
    const std::size_t adding = lines.size() + path_line.size();
    if (window_full(s, adding))
        for (std::size_t n = 0; n < s.tuning.batch && !s.window.empty() && !s.failed; ++n)
            retire_oldest(s);
    if (s.failed)
        return;
    pending &entry = s.window.emplace_back();
    entry.lines.assign(lines);
    entry.lines.append(path_line);
    s.window_bytes += entry.lines.size();
    entry.tested = !path_line.empty();
    if (!entry.tested)
        return;
    const std::size_t path_size = without_line_end(path_line).size();
    entry.entry_path = std::string_view(entry.lines).substr(lines.size(), path_size);
    entry.out_of_memory = false;
    entry.setup = &s.setup;
    entry.task = pool_task{run_test, &entry, folder_group(entry.entry_path), false, 0, nullptr,
                           nullptr,  nullptr};
    s.unsubmitted.push_back(&entry.task);
    if (s.unsubmitted.size() >= s.tuning.batch)
        hand_over(s);
}

void drain(sifter &s)
{
    while (!s.window.empty() && !s.failed)
        retire_oldest(s);
}

// Once the pool has stopped paying, the entries it holds go to the copy
// before the tests go on one at a time.
// Tells whether the pass goes on.
bool settle(sifter &s)
{
    if (s.stopping) {
        drain(s);
        go_one_at_a_time(s);
    }
    return !s.failed;
}

// Header lines and the playlist's own lines go to the copy whatever happens.
void keep_lines(sifter &s, std::string_view lines)
{
    if (!settle(s))
        return;
    if (s.parallel)
        enqueue(s, lines, {});
    else
        write_line(s.out, lines);
}

void offer_entry(sifter &s, std::string_view directives, std::string_view path_line)
{
    if (!settle(s))
        return;
    if (s.parallel) {
        enqueue(s, directives, path_line);
        return;
    }
    const presence result = s.setup.test(s.setup.context, without_line_end(path_line));
    s.setup.probes.note_test(s.meter);
    write_entry(s, result, directives, path_line);
    watch(s);
}

void finish(sifter &s)
{
    drain(s);
    s.pool.reset();
}

platform::presence check_in_folder(const void *context, std::string_view entry_path)
{
    return platform::check_entry(*static_cast<const platform::folder *>(context), entry_path);
}

sift_outcome sift_pass(line_reader &in, copy_writer &out, entry_test test, const void *context,
                       const sift_tuning &tuning, const sift_probes &probes)
{
    sifter s{out, {test, context, probes}, tuning, make_policy(tuning.policy)};
    s.block_start = probes.now();
    probes.start_meter(s.meter);
    s.meter_fresh = true;
    if (s.policy.in_parallel)
        go_parallel(s);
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

const sift_probes system_probes{steady_now, platform::start_meter, platform::note_test,
                                platform::waits_seen};

sift_outcome sift_entries(line_reader &in, copy_writer &out, entry_test test, const void *context,
                          const sift_tuning &tuning, const sift_probes &probes)
{
    // Memory runs out only on a hostile playlist, such as a huge line under
    // a memory limit; the pool, if any, is stopped on the way out.
    try {
        return sift_pass(in, out, test, context, tuning, probes);
    } catch (const std::bad_alloc &) {
        return sift_outcome::out_of_memory;
    }
}

sift_outcome filter_entries(line_reader &in, copy_writer &out,
                            const platform::folder &playlist_folder)
{
    return sift_entries(in, out, check_in_folder, &playlist_folder);
}
