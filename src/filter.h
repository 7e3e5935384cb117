// The entry filter: one pass over the playlist that copies its header
// lines, its own lines at the top, and every entry whose path names
// something.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parallel_policy.h"
#include "platform/path.h"
#include "platform/waits.h"
#include "textio.h"

// Tells whether an entry path names something. Called from several threads
// at once when the tests prove slow.
using entry_test = platform::presence (*)(const void *context, std::string_view entry_path);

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
};

// Where the filter reads the time and the evidence that tests wait: the
// system's, or a script's in the tests. Each is read on the thread that
// ran the tests.
struct sift_probes {
    std::chrono::nanoseconds (*now)();
    void (*start_meter)(platform::wait_meter &meter);
    void (*note_test)(platform::wait_meter &meter);
    std::uint64_t (*waits_seen)(const platform::wait_meter &meter);
};

extern const sift_probes system_probes;

// The pool's size, fixed when the program is built (the benchmark builds
// other sizes to compare).
#ifndef LISTSIFT_WORKER_THREADS
#define LISTSIFT_WORKER_THREADS 64
#endif
// 0 runs the pool from the first test on, to measure what it costs.
#ifndef LISTSIFT_START_BLOCKS
#define LISTSIFT_START_BLOCKS 2
#endif

#ifdef LISTSIFT_SANITIZED
inline constexpr std::size_t worker_stack_bytes = 1 << 20;
#else
inline constexpr std::size_t worker_stack_bytes = 256 << 10;
#endif

// A cached lookup takes about a microsecond; one that waits for a disk or a
// server takes tens of microseconds or more. The window spans at least as
// many folders as there are threads, up to 8,192 entries or 2 MiB of lines
// (a share that serves one folder's lookups one at a time keeps as many
// tests in flight as the window holds folders).
inline constexpr sift_tuning default_tuning{
    {8, std::chrono::microseconds(20), LISTSIFT_START_BLOCKS, 64, 64, 1.5},
    LISTSIFT_WORKER_THREADS,
    worker_stack_bytes,
    std::size_t{4} * LISTSIFT_WORKER_THREADS,
    8192,
    std::size_t{2} << 20U,
    16};

enum class sift_outcome {
    finished,      // the whole playlist was read
    check_failed,  // an entry could not be tested; the copy holds the entries before it
    out_of_memory, // the pass ran out of memory; the copy holds what came before
};

// The filter over any existence test.
sift_outcome sift_entries(line_reader &in, copy_writer &out, entry_test test, const void *context,
                          const sift_tuning &tuning = default_tuning,
                          const sift_probes &probes = system_probes);

// The filter with entries found relative to the playlist folder.
sift_outcome filter_entries(line_reader &in, copy_writer &out,
                            const platform::folder &playlist_folder);
