// The decision when tests run in a pool, fed with scripted blocks: how many
// tests, how many of them waited, and how long the block took.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "parallel_policy.h"
#include "support.h"

namespace {

using std::chrono::microseconds;

const policy_tuning tuning{8, microseconds(20), 2, 8, 64, 1.5, 4, 64, 50000, 4096, 1.1};

// A block one at a time (8 tests) or from the pool (64 entries), and what
// the policy must answer: start, or stop.
struct step {
    bool in_pool;
    std::size_t waited;
    long elapsed_us;
    bool answer;
};

struct policy_case {
    const char *name;
    std::vector<step> steps;
};

void PrintTo(const policy_case &c, std::ostream *os)
{
    *os << c.name;
}

// One at a time: 8 tests of 250 µs that waited start the pool after two
// blocks; the pool's 64 entries then take 2 ms where one at a time took 16.
const step waiting{false, 8, 2000, false};
const step starts{false, 8, 2000, true};
const step pays{true, 64, 2000, false};
const step no_gain{true, 64, 16000, true};

// The steps, one run after another.
std::vector<step> runs(std::initializer_list<std::vector<step>> parts)
{
    std::vector<step> steps;
    for (const auto &part : parts)
        steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}

// Blocks that waited, the last of which starts the pool.
std::vector<step> evidence(std::size_t blocks)
{
    std::vector<step> steps(blocks - 1, waiting);
    steps.push_back(starts);
    return steps;
}

const std::vector<policy_case> cases = {
    {"two blocks that waited start the pool", runs({evidence(2), {pays, pays}})},
    {"preempted fast tests never start it",
     {{false, 0, 10000, false},
      {false, 0, 10000, false},
      {false, 1, 10000, false},
      {false, 0, 10000, false}}},
    {"tests that waited but are fast do not start it",
     {{false, 8, 100, false}, {false, 8, 100, false}, {false, 8, 100, false}}},
    {"fewer than half waited is no evidence",
     {{false, 3, 2000, false}, {false, 3, 2000, false}, {false, 3, 2000, false}}},
    {"the evidence must come in a row", runs({{waiting, {false, 0, 2000, false}}, evidence(2)})},
    {"the pool stops when it is not clearly faster",
     runs({evidence(2), {pays, {true, 64, 11000, true}}})},
    {"the pool stays when it is just fast enough", runs({evidence(2), {{true, 64, 10666, false}}})},
    {"the pool stops when its tests no longer wait",
     runs({evidence(2), {{true, 31, 500, true}}, evidence(2)})},
    {"after a pool that did not pay, twice the evidence, up to 8 blocks",
     runs({evidence(2), {no_gain}, evidence(4), {no_gain}, evidence(8), {no_gain}, evidence(8)})},
    {"a pool that pays again asks for two blocks",
     runs({evidence(2), {no_gain}, evidence(4), {pays, {true, 0, 100, true}}, evidence(2)})},
};

class Policy : public testing::TestWithParam<policy_case> {};

TEST_P(Policy, DecidesFromTheBlocks)
{
    parallel_policy policy = make_policy(tuning);
    std::size_t at = 0;
    for (const step &s : GetParam().steps) {
        const block_report block{s.in_pool ? tuning.pool_block : tuning.block, s.waited,
                                 microseconds(s.elapsed_us)};
        ASSERT_EQ(policy.in_parallel, s.in_pool) << "step " << at;
        const bool answer = s.in_pool ? stop_after(policy, block) : start_after(policy, block);
        ASSERT_EQ(answer, s.answer) << "step " << at;
        ++at;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Policy, testing::ValuesIn(cases),
                         [](const auto &info) { return case_name(info.param.name); });

TEST(Policy, WithoutEvidenceAskedThePoolRunsFromTheStartAndStays)
{
    policy_tuning always = tuning;
    always.start_blocks = 0;
    parallel_policy policy = make_policy(always);
    EXPECT_TRUE(policy.in_parallel);
    EXPECT_FALSE(stop_after(policy, {64, 0, microseconds(100000)}));
    EXPECT_TRUE(policy.in_parallel);
}

TEST(Policy, OnlySlowBlocksCanBeEvidence)
{
    const parallel_policy policy = make_policy(tuning);
    EXPECT_FALSE(slow_enough(policy, 8, microseconds(159)));
    EXPECT_TRUE(slow_enough(policy, 8, microseconds(160)));
}

} // namespace
