// When existence tests run in a pool of threads and when one at a time.
// The tests run one at a time until blocks of them prove to wait for a disk
// or a server; the pool then runs them while it is clearly faster than one
// at a time, and the tests go back to one at a time when it is not. Tests
// that do not wait go to the other cores in large chunks instead, when
// there are other cores and enough entries ahead to pay for them, while
// that is faster. Fed with measured blocks only, so that the decisions can
// be replayed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

struct policy_tuning {
    std::size_t block;                  // tests one at a time measured together
    std::chrono::nanoseconds slow_test; // a block that waited is also this slow a test
    std::size_t start_blocks;           // blocks of evidence in a row that start the pool;
                                        // 0: the pool from the first test on, always
    std::size_t most_start_blocks;      // the most, after runs of the pool that did not pay
    std::size_t pool_block;             // entries of the pool measured together
    double gain;                        // how much faster the pool must be to stay
    // Tests that do not wait, in chunks on the other cores:
    std::size_t chunk_blocks;          // fast blocks in a row that start the chunks
    std::size_t most_chunk_blocks;     // the most, after chunks that did not pay
    std::uint64_t chunk_entries_ahead; // the fewest entries ahead that pay for them
    std::size_t chunk_pool_block;      // entries in chunks measured together
    double chunk_gain;                 // how much faster the chunks must be to stay
};

// One measured block: tests, how many of them waited, and the time it took.
struct block_report {
    std::size_t tests;
    std::size_t waited;
    std::chrono::nanoseconds elapsed;
};

struct parallel_policy {
    policy_tuning tuning;
    bool in_parallel;
    std::size_t evidence;       // blocks in a row that waited
    std::size_t needed;         // blocks in a row that start the pool
    block_report one_at_a_time; // the blocks that started the pool
    bool chunked;               // tests that do not wait run in chunks
    std::size_t fast_blocks;    // fast blocks in a row
    std::size_t chunk_needed;   // fast blocks in a row that start the chunks
    block_report fast;          // those blocks, to compare the chunks with
};

parallel_policy make_policy(const policy_tuning &tuning);

// Only a block this slow can be evidence, and only then is it worth asking
// how many of its tests waited.
bool slow_enough(const parallel_policy &policy, std::size_t tests,
                 std::chrono::nanoseconds elapsed);

// After a block of tests one at a time; true when the pool is to start.
bool start_after(parallel_policy &policy, const block_report &block);

// After a block of entries from the pool; true when the tests are to go
// back to one at a time.
bool stop_after(parallel_policy &policy, const block_report &block);

// After a block of tests one at a time that did not start the pool; true
// when the tests are to run in chunks. cores: the machine's processors.
bool chunks_after(parallel_policy &policy, const block_report &block, std::uint64_t entries_ahead,
                  std::size_t cores);

// After a block of entries tested in chunks; true when the tests are to go
// back to one at a time.
bool stop_chunks_after(parallel_policy &policy, const block_report &block);
