#include "parallel_policy.h"

#include <algorithm>

namespace {

bool most_waited(const block_report &block)
{
    return block.waited * 2 >= block.tests && block.tests > 0;
}

// Whether `block` is at least `gain` times faster per test than `before`.
bool faster_by(const block_report &block, const block_report &before, double gain)
{
    const double block_time =
        static_cast<double>(block.elapsed.count()) * static_cast<double>(before.tests);
    const double before_time =
        static_cast<double>(before.elapsed.count()) * static_cast<double>(block.tests);
    return block_time * gain <= before_time;
}

void add_block(block_report &sum, const block_report &block)
{
    sum.tests += block.tests;
    sum.waited += block.waited;
    sum.elapsed += block.elapsed;
}

} // namespace

parallel_policy make_policy(const policy_tuning &tuning)
{
    return parallel_policy{
        tuning, tuning.start_blocks == 0, 0,         tuning.start_blocks, {0, 0, {}}, false,
        0,      tuning.chunk_blocks,      {0, 0, {}}};
}

bool slow_enough(const parallel_policy &policy, std::size_t tests, std::chrono::nanoseconds elapsed)
{
    return elapsed >= policy.tuning.slow_test * static_cast<long>(tests);
}

bool start_after(parallel_policy &policy, const block_report &block)
{
    if (!most_waited(block) || !slow_enough(policy, block.tests, block.elapsed)) {
        policy.evidence = 0;
        policy.one_at_a_time = {0, 0, {}};
        return false;
    }
    ++policy.evidence;
    add_block(policy.one_at_a_time, block);
    if (policy.evidence < policy.needed)
        return false;
    policy.in_parallel = true;
    policy.evidence = 0;
    return true;
}

// The pool pays while its tests still wait (tests that have turned fast,
// as a cold folder warms up, are faster one at a time than any hand-off)
// and it is clearly faster than one at a time was.
bool stop_after(parallel_policy &policy, const block_report &block)
{
    if (policy.tuning.start_blocks == 0)
        return false;
    const bool waits = most_waited(block);
    if (waits && faster_by(block, policy.one_at_a_time, policy.tuning.gain)) {
        policy.needed = policy.tuning.start_blocks;
        return false;
    }
    // Tests that wait and yet gain nothing from the pool (a disk that
    // serves one request at a time) would start it again at once: ask for
    // more evidence each time.
    policy.needed = waits ? std::min(policy.needed * 2, policy.tuning.most_start_blocks)
                          : policy.tuning.start_blocks;
    policy.in_parallel = false;
    policy.one_at_a_time = {0, 0, {}};
    return true;
}

// Fast blocks in a row are the evidence, and their pace what the chunks
// must beat. A machine whose other cores are busy, or a playlist that ends
// too soon for a thread's start and the hand-offs to pay, keeps the tests
// one at a time.
bool chunks_after(parallel_policy &policy, const block_report &block, std::uint64_t entries_ahead,
                  std::size_t cores)
{
    if (most_waited(block) || slow_enough(policy, block.tests, block.elapsed) ||
        policy.tuning.chunk_blocks == 0) {
        policy.fast_blocks = 0;
        policy.fast = {0, 0, {}};
        return false;
    }
    ++policy.fast_blocks;
    add_block(policy.fast, block);
    if (policy.fast_blocks < policy.chunk_needed || cores < 2 ||
        entries_ahead < policy.tuning.chunk_entries_ahead)
        return false;
    policy.chunked = true;
    policy.fast_blocks = 0;
    return true;
}

// The chunks stay while their tests do not wait and they are clearly
// faster than one at a time was. Chunks that did not pay (other work on the
// other cores) are tried again only after four times as many tests one at
// a time as a try takes, and four times the evidence each time after.
bool stop_chunks_after(parallel_policy &policy, const block_report &block)
{
    const bool waits = most_waited(block);
    if (!waits && faster_by(block, policy.fast, policy.tuning.chunk_gain)) {
        policy.chunk_needed = policy.tuning.chunk_blocks;
        return false;
    }
    const std::size_t after_a_try = 4 * policy.tuning.chunk_pool_block / policy.tuning.block;
    policy.chunk_needed = waits ? policy.tuning.chunk_blocks
                                : std::min(std::max(policy.chunk_needed * 4, after_a_try),
                                           policy.tuning.most_chunk_blocks);
    policy.chunked = false;
    policy.fast = {0, 0, {}};
    return true;
}
