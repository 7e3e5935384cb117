// The entry filter: one pass over the playlist that copies its header
// lines, its own lines at the top, and every entry whose path names
// something.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/path.h"
#include "textio.h"

// Tells whether an entry path names something. Called from several threads
// at once when the tests prove slow.
using entry_test = platform::presence (*)(const void *context, std::string_view entry_path);

// When the tests move from one at a time to a pool of threads.
struct sift_tuning {
    std::size_t block;                  // tests timed together, with one clock read
    std::chrono::nanoseconds slow_test; // a block slower than this per test is slow
    std::size_t slow_blocks;            // slow blocks in a row before the pool starts
    std::size_t threads;                // the pool's threads
    std::size_t stack_bytes;            // each thread's stack
    std::size_t window;                 // entries pending at most, in playlist order
};

// The pool's size, fixed when the program is built (the benchmark builds
// other sizes to compare).
#ifndef LISTSIFT_WORKER_THREADS
#define LISTSIFT_WORKER_THREADS 64
#endif
#ifndef LISTSIFT_WINDOW
#define LISTSIFT_WINDOW (std::size_t{4} * LISTSIFT_WORKER_THREADS)
#endif

// A cached lookup takes about a microsecond; one that waits for a disk or a
// server takes tens of microseconds or more.
#ifdef LISTSIFT_SANITIZED
inline constexpr std::size_t worker_stack_bytes = 1 << 20;
#else
inline constexpr std::size_t worker_stack_bytes = 256 << 10;
#endif
inline constexpr sift_tuning default_tuning{8,
                                            std::chrono::microseconds(20),
                                            2,
                                            LISTSIFT_WORKER_THREADS,
                                            worker_stack_bytes,
                                            LISTSIFT_WINDOW};

enum class sift_outcome {
    finished,      // the whole playlist was read
    check_failed,  // an entry could not be tested; the copy holds the entries before it
    out_of_memory, // the pass ran out of memory; the copy holds what came before
};

// The filter over any existence test.
sift_outcome sift_entries(line_reader &in, copy_writer &out, entry_test test, const void *context,
                          const sift_tuning &tuning = default_tuning);

// The filter with entries found relative to the playlist folder.
sift_outcome filter_entries(line_reader &in, copy_writer &out,
                            const platform::folder &playlist_folder);
