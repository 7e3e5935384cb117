// Scheduling the existence tests of one pass: one at a time, or in a pool
// of threads over a window of pending entries, with every decision handed
// to the sink in playlist order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "outcome.h"
#include "parallel_policy.h"
#include "platform/path.h"
#include "platform/entries.h"
#include "platform/waits.h"
#include "textio.h"

// Tells whether an entry path names something. Called from several threads
// at once when the tests prove slow.
using entry_test = platform::presence (*)(const void *context, std::string_view entry_path);

// The test and what it needs. The thread that reads the playlist tests with
// `context`; each pool thread with its own, where `open_own` makes one (on
// that thread; null: the shared one), handed back to `close_own`.
struct entry_tester {
    entry_test test;
    const void *context;
    const void *(*open_own)(const void *context);
    void (*close_own)(const void *own);
};

// How the tests run: one at a time, or in a pool of threads over a window of
// pending entries that the copy takes in playlist order.
struct sift_tuning {
    policy_tuning policy;
    std::size_t threads;      // the pool's threads
    std::size_t stack_bytes;  // each thread's stack
    std::size_t window;       // entries pending, at least
    std::size_t most_pending; // entries pending, at most
    std::size_t most_bytes;   // bytes of pending lines, at most
    std::size_t batch;        // entries handed to the pool at once
    std::size_t chunk;        // entries per hand-off where tests do not wait
    std::size_t wait_chunk;   // entries per hand-off where they wait
};

// Where the pass reads the time and the evidence that tests wait: the
// system's, or a script's in the tests. Each is read on the thread that
// ran the tests.
struct sift_probes {
    std::chrono::nanoseconds (*now)();
    void (*start_meter)(platform::wait_meter &meter);
    void (*note_test)(platform::wait_meter &meter);
    std::uint64_t (*waits_seen)(const platform::wait_meter &meter);
    // The playlist's size in bytes (0: unknown, as for a pipe), and the
    // machine's processors.
    std::uint64_t (*playlist_size)(std::FILE *playlist);
    std::size_t (*cores)();
};

extern const sift_probes system_probes;

#ifdef LISTSIFT_SANITIZED
inline constexpr std::size_t worker_stack_bytes = 1 << 20;
#else
inline constexpr std::size_t worker_stack_bytes = 256 << 10;
#endif

// A cached lookup takes about a microsecond; one that waits for a disk or a
// server takes tens of microseconds or more. The window spans at least as
// many folders as there are threads, up to 8,192 entries or 2 MiB of lines
// (a share that serves one folder's lookups one at a time keeps as many
// tests in flight as the window holds folders). start_blocks 0 runs the
// pool from the first test on, to measure what it costs.
// Tests that do not wait go to the other cores in chunks of 2,048 entries
// after 16 fast blocks, where 50,000 entries or more are ahead: below that a
// thread's start and the hand-offs ate the gain on a 2-core machine. The
// chunks are measured every 8,192 entries and stay while 1.1 times as fast
// as one at a time.
constexpr sift_tuning tuning_for(std::size_t threads, std::size_t start_blocks)
{
    return {
        {8, std::chrono::microseconds(20), start_blocks, 64, 64, 1.5, 16, 65536, 50000, 8192, 1.1},
        threads,
        worker_stack_bytes,
        std::size_t{4} * threads,
        8192,
        std::size_t{2} << 20U,
        16,
        2048,
        1};
}

inline constexpr sift_tuning default_tuning = tuning_for(64, 2);

enum class sift_outcome {
    finished,      // the whole playlist was read
    check_failed,  // an entry could not be tested, or the sink could not decide it; the sink
                   // has every entry before it
    out_of_memory, // the pass ran out of memory; the sink has what came before
};

// The pass over any existence test.
sift_outcome sift_entries(line_reader &in, outcome_sink &sink, const entry_tester &tester,
                          const sift_tuning &tuning = default_tuning,
                          const sift_probes &probes = system_probes);

// The same, every thread testing with the one context.
sift_outcome sift_entries(line_reader &in, outcome_sink &sink, entry_test test, const void *context,
                          const sift_tuning &tuning = default_tuning,
                          const sift_probes &probes = system_probes);
