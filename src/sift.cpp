#include "sift.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "playlist.h"
#include "pool.h"

namespace {

using platform::presence;

std::chrono::nanoseconds steady_now()
{
    return std::chrono::steady_clock::now().time_since_epoch();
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

enum class pending_kind {
    kept_lines, // lines kept whatever happens
    tested,     // an entry whose path is tested
    nameless,   // an entry with no name to test
};

// An entry, or lines kept whatever happens, waiting for its turn in the sink.
struct pending {
    pool_task task;
    std::string lines; // the directive lines, then the path line
    std::size_t directives_size;
    std::uint64_t line;
    pending_kind kind;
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
    outcome_sink &sink;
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

// Hands a tested entry's fate to the sink; a test that failed stops the pass.
void decide_entry(sifter &s, presence result, std::string_view directives,
                  std::string_view path_line, std::uint64_t line)
{
    if (result == presence::unknown) {
        s.failed = true;
        return;
    }
    const entry_fate fate = result == presence::present ? entry_fate::kept : entry_fate::missing;
    s.sink.decided({fate, line, directives, path_line, {}, 0});
    s.failed = s.sink.failed();
}

void drop_nameless(sifter &s, std::string_view directives, std::uint64_t line)
{
    s.sink.decided({entry_fate::not_a_name, line, directives, {}, {}, 0});
}

void hand_over(sifter &s)
{
    submit(*s.pool, s.unsubmitted.data(), s.unsubmitted.size());
    s.unsubmitted.clear();
}

void retire_oldest(sifter &s)
{
    pending &entry = s.window.front();
    const std::string_view directives =
        std::string_view(entry.lines).substr(0, entry.directives_size);
    if (entry.kind == pending_kind::tested) {
        if (!s.unsubmitted.empty())
            hand_over(s);
        wait_for(*s.pool, entry.task);
        if (entry.out_of_memory)
            throw std::bad_alloc();
        decide_entry(s, entry.result, directives,
                     std::string_view(entry.lines).substr(entry.directives_size), entry.line);
        measure_pool(s);
    } else if (entry.kind == pending_kind::nameless) {
        drop_nameless(s, directives, entry.line);
    } else {
        s.sink.keep_lines(entry.lines);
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

// Queues lines behind the pending entries; an entry with a path line is
// tested. A full window gives up a batch of entries at once, so that the
// pool is handed a batch at a time.
void enqueue(sifter &s, pending_kind kind, std::string_view lines, std::string_view path_line,
             std::uint64_t line)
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
    entry.directives_size = lines.size();
    entry.line = line;
    entry.kind = kind;
    s.window_bytes += entry.lines.size();
    if (kind != pending_kind::tested)
        return;
    const std::size_t path_size = without_line_end(path_line).size();
    entry.entry_path = std::string_view(entry.lines).substr(lines.size(), path_size);
    entry.out_of_memory = false;
    entry.setup = &s.setup;
    entry.task = pool_task(run_test, &entry, folder_group(entry.entry_path));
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
        enqueue(s, pending_kind::kept_lines, lines, {}, 0);
    else
        s.sink.keep_lines(lines);
}

void offer_entry(sifter &s, std::string_view directives, std::string_view path_line,
                 std::uint64_t line)
{
    if (!settle(s))
        return;
    if (s.parallel) {
        enqueue(s, pending_kind::tested, directives, path_line, line);
        return;
    }
    const presence result = s.setup.test(s.setup.context, without_line_end(path_line));
    s.setup.probes.note_test(s.meter);
    decide_entry(s, result, directives, path_line, line);
    watch(s);
}

// Dropped with its directive lines, as a missing entry is, but in its turn.
void offer_nameless(sifter &s, std::string_view directives, std::uint64_t line)
{
    if (!settle(s))
        return;
    if (s.parallel)
        enqueue(s, pending_kind::nameless, directives, {}, line);
    else
        drop_nameless(s, directives, line);
}

void finish(sifter &s)
{
    drain(s);
    s.pool.reset();
}

sift_outcome sift_pass(line_reader &in, outcome_sink &sink, entry_test test, const void *context,
                       const sift_tuning &tuning, const sift_probes &probes)
{
    sifter s{sink, {test, context, probes}, tuning, make_policy(tuning.policy)};
    s.block_start = probes.now();
    probes.start_meter(s.meter);
    s.meter_fresh = true;
    if (s.policy.in_parallel)
        go_parallel(s);
    playlist_parser parser;
    playlist_item item{};
    while (!s.failed && next_item(parser, in, item)) {
        switch (item.kind) {
        case playlist_item_kind::kept_lines:
            keep_lines(s, item.lines);
            break;
        case playlist_item_kind::entry:
            offer_entry(s, item.lines, item.path_line, item.line);
            break;
        case playlist_item_kind::nameless:
            offer_nameless(s, item.lines, item.line);
            break;
        }
    }
    finish(s);
    return s.failed ? sift_outcome::check_failed : sift_outcome::finished;
}

} // namespace

const sift_probes system_probes{steady_now, platform::start_meter, platform::note_test,
                                platform::waits_seen};

sift_outcome sift_entries(line_reader &in, outcome_sink &sink, entry_test test, const void *context,
                          const sift_tuning &tuning, const sift_probes &probes)
{
    // Memory runs out only on a hostile playlist, such as a huge line under
    // a memory limit; the pool, if any, is stopped on the way out.
    try {
        return sift_pass(in, sink, test, context, tuning, probes);
    } catch (const std::bad_alloc &) {
        return sift_outcome::out_of_memory;
    }
}
