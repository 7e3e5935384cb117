#include "sift.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <new>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "playlist.h"
#include "pool.h"
#include "text.h"

namespace {

using platform::presence;

std::chrono::nanoseconds steady_now()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

std::uint64_t size_of_file(std::FILE *playlist)
{
    struct stat st {};
    if (fstat(fileno(playlist), &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t processors()
{
    return std::thread::hardware_concurrency();
}

// What every test needs, shared by the pending entries, and what the pool's
// tests have done so far, counted as they finish.
struct test_setup {
    entry_tester tester;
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
// Tested entries go to the pool in chunks (of one where tests wait): the
// chunk's first entry, its lead, holds the chunk's task.
struct pending {
    pool_task task;
    pending *lead;          // the first entry of this entry's chunk, until it is retired
    pending *next_in_chunk; // null for the last
    std::string lines;      // the directive lines, then the path line
    std::size_t directives_size;
    std::uint64_t line;
    pending_kind kind;
    std::string_view entry_path; // in lines
    presence result;
    bool out_of_memory; // the test ran out of memory
    test_setup *setup;
};

// Runs a chunk's tests on the pool, with the thread's own context.
void run_chunk(void *argument, void *thread_context)
{
    auto &lead = *static_cast<pending *>(argument);
    test_setup &setup = *lead.setup;
    platform::wait_meter meter{};
    setup.probes.start_meter(meter);
    std::uint64_t tests = 0;
    for (pending *entry = &lead; entry != nullptr; entry = entry->next_in_chunk) {
        // An exception must not leave a pool thread: the submitter meets it
        // again when it takes the result.
        try {
            entry->result = setup.tester.test(thread_context, entry->entry_path);
        } catch (const std::bad_alloc &) {
            entry->out_of_memory = true;
        }
        setup.probes.note_test(meter);
        ++tests;
    }
    setup.waited.fetch_add(std::min(setup.probes.waits_seen(meter), tests),
                           std::memory_order_relaxed);
    setup.tested.fetch_add(tests, std::memory_order_relaxed);
}

// Each pool thread's own context, where the tester makes one.
void *open_thread_context(void *setup)
{
    const entry_tester &tester = static_cast<test_setup *>(setup)->tester;
    return const_cast<void *>(tester.open_own(tester.context));
}

void close_thread_context(void *setup, void *own)
{
    static_cast<test_setup *>(setup)->tester.close_own(own);
}

// Tests of one folder go to the pool as one group: some shares serve the
// lookups in a folder one at a time. Only the pool's order depends on it.
std::size_t folder_group(std::string_view entry_path)
{
    const std::size_t end = entry_path.find_last_of("/\\");
    return name_hash(entry_path.substr(0, end == std::string_view::npos ? 0 : end));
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
    bool chunked = false;  // the tests that do not wait go to the pool in chunks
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
    pending *open_lead = nullptr; // the chunk being filled
    pending *open_last = nullptr;
    std::size_t open_count = 0;
    std::size_t chunks_made = 0;
    // What has been read, to tell how many entries are ahead.
    std::uint64_t playlist_bytes = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t entries_read = 0;
    std::size_t cores = 0;    // the machine's processors; 0 until asked
    pool_handle pool{};       // where tests wait: many threads
    pool_handle chunk_pool{}; // where they do not: one thread per other core
};

// The pool's threads test with their own contexts where the tester makes
// them, and the submitter with the shared one.
pool_thread_hooks thread_hooks(sifter &s)
{
    void *shared = const_cast<void *>(s.setup.tester.context);
    if (s.setup.tester.open_own == nullptr)
        return {nullptr, nullptr, nullptr, shared};
    return {open_thread_context, close_thread_context, &s.setup, shared};
}

// From what has been read so far; none where the playlist's size is
// unknown.
std::uint64_t entries_ahead(const sifter &s)
{
    if (s.bytes_read == 0 || s.playlist_bytes <= s.bytes_read)
        return 0;
    return (s.playlist_bytes - s.bytes_read) * s.entries_read / s.bytes_read;
}

// Asked of the system only once enough entries are ahead for the answer to
// matter: a short run does not pay for it.
std::size_t cores(sifter &s)
{
    if (s.cores == 0 && entries_ahead(s) >= s.tuning.policy.chunk_entries_ahead)
        s.cores = s.setup.probes.cores();
    return std::max<std::size_t>(s.cores, 1);
}

void go_parallel(sifter &s, bool chunks)
{
    pool_handle &pool = chunks ? s.chunk_pool : s.pool;
    if (!pool)
        pool = start_pool(chunks ? std::max<std::size_t>(cores(s) - 1, 1) : s.tuning.threads,
                          s.tuning.stack_bytes, thread_hooks(s));
    // Without threads the tests go on one at a time.
    if (!pool) {
        if (chunks)
            s.policy.chunked = false;
        else
            s.pool_refused = true;
        return;
    }
    s.parallel = true;
    s.chunked = chunks;
    s.tested_before_block = s.setup.tested.load(std::memory_order_relaxed);
    s.waited_before_block = s.setup.waited.load(std::memory_order_relaxed);
    s.pool_block_start = s.setup.probes.now();
}

work_pool &active_pool(sifter &s)
{
    return s.chunked ? *s.chunk_pool : *s.pool;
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
    const block_report block{s.tests_in_block, waited, elapsed};
    const bool start = start_after(s.policy, block);
    const bool chunks = !start && chunks_after(s.policy, block, entries_ahead(s), cores(s));
    s.tests_in_block = 0;
    s.block_start = now;
    if (start && !s.pool_refused)
        go_parallel(s, false);
    else if (chunks)
        go_parallel(s, true);
}

void go_one_at_a_time(sifter &s)
{
    s.parallel = false;
    s.chunked = false;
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
    if (tested < (s.chunked ? s.tuning.policy.chunk_pool_block : s.tuning.policy.pool_block))
        return;
    const std::uint64_t waited =
        s.setup.waited.load(std::memory_order_relaxed) - s.waited_before_block;
    const std::chrono::nanoseconds now = s.setup.probes.now();
    // A test may be counted as waiting before it is counted as finished.
    const block_report block{static_cast<std::size_t>(tested),
                             static_cast<std::size_t>(std::min(waited, tested)),
                             now - s.pool_block_start};
    s.stopping = s.chunked ? stop_chunks_after(s.policy, block) : stop_after(s.policy, block);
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
    submit(active_pool(s), s.unsubmitted.data(), s.unsubmitted.size());
    s.unsubmitted.clear();
}

// A chunk goes to the pool once full, or once the copy needs one of its
// entries; where tests wait, chunks of one are handed over a batch at a
// time.
void close_chunk(sifter &s)
{
    s.unsubmitted.push_back(&s.open_lead->task);
    s.open_lead = nullptr;
    if (s.chunked || s.unsubmitted.size() >= s.tuning.batch)
        hand_over(s);
}

void add_to_chunk(sifter &s, pending &entry)
{
    if (s.open_lead == nullptr) {
        // Tests of one folder go to the pool as one group where tests wait.
        const std::size_t group = s.chunked ? s.chunks_made++ : folder_group(entry.entry_path);
        entry.task = pool_task(run_chunk, &entry, group);
        s.open_lead = &entry;
        s.open_count = 0;
    } else {
        s.open_last->next_in_chunk = &entry;
    }
    entry.lead = s.open_lead;
    entry.next_in_chunk = nullptr;
    s.open_last = &entry;
    if (++s.open_count >= (s.chunked ? s.tuning.chunk : s.tuning.wait_chunk))
        close_chunk(s);
}

void retire_oldest(sifter &s)
{
    pending &entry = s.window.front();
    const std::string_view directives =
        std::string_view(entry.lines).substr(0, entry.directives_size);
    // The rest of a chunk is done once its lead is: the lead is retired
    // first and holds the chunk's task, which is gone with it.
    if (entry.kind == pending_kind::tested) {
        if (entry.lead == &entry) {
            if (&entry == s.open_lead)
                close_chunk(s);
            if (!s.unsubmitted.empty())
                hand_over(s);
            wait_for(active_pool(s), entry.task);
        }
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
    return !s.chunked && held >= s.tuning.window &&
           groups_in_flight(*s.pool) >= thread_count(*s.pool);
}

// Queues lines behind the pending entries; an entry with a path line is
// tested. A full window gives up a batch of entries at once, so that the
// pool is handed a batch at a time.
void enqueue(sifter &s, pending_kind kind, std::string_view lines, std::string_view path_line,
             std::uint64_t line)
{
    const std::size_t adding = lines.size() + path_line.size();
    if (window_full(s, adding)) {
        const std::size_t retiring = s.chunked ? s.tuning.chunk : s.tuning.batch;
        for (std::size_t n = 0; n < retiring && !s.window.empty() && !s.failed; ++n)
            retire_oldest(s);
    }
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
    add_to_chunk(s, entry);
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
    const presence result =
        s.setup.tester.test(s.setup.tester.context, without_line_end(path_line));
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
    s.chunk_pool.reset();
}

sift_outcome sift_pass(line_reader &in, outcome_sink &sink, const entry_tester &tester,
                       const sift_tuning &tuning, const sift_probes &probes)
{
    sifter s{sink, {tester, probes}, tuning, make_policy(tuning.policy)};
    s.playlist_bytes = probes.playlist_size(in.file);
    s.block_start = probes.now();
    probes.start_meter(s.meter);
    s.meter_fresh = true;
    if (s.policy.in_parallel)
        go_parallel(s, false);
    playlist_parser parser;
    playlist_item item{};
    while (!s.failed && next_item(parser, in, item)) {
        s.bytes_read += item.lines.size() + item.path_line.size();
        switch (item.kind) {
        case playlist_item_kind::kept_lines:
            keep_lines(s, item.lines);
            break;
        case playlist_item_kind::entry:
            ++s.entries_read;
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

const sift_probes system_probes{steady_now,           platform::start_meter, platform::note_test,
                                platform::waits_seen, size_of_file,          processors};

sift_outcome sift_entries(line_reader &in, outcome_sink &sink, entry_test test, const void *context,
                          const sift_tuning &tuning, const sift_probes &probes)
{
    return sift_entries(in, sink, {test, context, nullptr, nullptr}, tuning, probes);
}

sift_outcome sift_entries(line_reader &in, outcome_sink &sink, const entry_tester &tester,
                          const sift_tuning &tuning, const sift_probes &probes)
{
    // Memory runs out only on a hostile playlist, such as a huge line under
    // a memory limit; the pool, if any, is stopped on the way out.
    try {
        return sift_pass(in, sink, tester, tuning, probes);
    } catch (const std::bad_alloc &) {
        return sift_outcome::out_of_memory;
    }
}
