// When existence tests run in a pool of threads and when one at a time.
// The tests run one at a time until blocks of them prove to wait for a disk
// or a server; the pool then runs them while it is clearly faster than one
// at a time, and the tests go back to one at a time when it is not. Fed
// with measured blocks only, so that the decisions can be replayed.
#pragma once

#include <chrono>
#include <cstddef>

struct policy_tuning {
    std::size_t block;                  // tests one at a time measured together
    std::chrono::nanoseconds slow_test; // a block that waited is also this slow a test
    std::size_t start_blocks;           // blocks of evidence in a row that start the pool;
                                        // 0: the pool from the first test on, always
    std::size_t most_start_blocks;      // the most, after runs of the pool that did not pay
    std::size_t pool_block;             // entries of the pool measured together
    double gain;                        // how much faster the pool must be to stay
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
