#include "parallel_policy.h"

#include <algorithm>

namespace {

bool most_waited(const block_report &block)
{
    return block.waited * 2 >= block.tests && block.tests > 0;
}

} // namespace

parallel_policy make_policy(const policy_tuning &tuning)
{
    return parallel_policy{tuning, tuning.start_blocks == 0, 0, tuning.start_blocks, {0, 0, {}}};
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
    policy.one_at_a_time.tests += block.tests;
    policy.one_at_a_time.waited += block.waited;
    policy.one_at_a_time.elapsed += block.elapsed;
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
    const double pool_time = static_cast<double>(block.elapsed.count()) *
                             static_cast<double>(policy.one_at_a_time.tests);
    const double alone_time = static_cast<double>(policy.one_at_a_time.elapsed.count()) *
                              static_cast<double>(block.tests);
    if (policy.tuning.start_blocks == 0)
        return false;
    const bool waits = most_waited(block);
    if (waits && pool_time * policy.tuning.gain <= alone_time) {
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
