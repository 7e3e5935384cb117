// The decision when tests run in a pool, fed with scripted blocks: how many
// tests, how many of them waited, and how long the block took.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "parallel_policy.h"
#include "support.h"

namespace {

using std::chrono::microseconds;

// Chunks after 4 fast blocks, where 50,000 entries are ahead, measured by
// 64 entries; after a try that did not pay, 4 times the try in tests (32
// blocks), then 4 times the evidence, up to 256 blocks.
const policy_tuning tuning{8, microseconds(20), 2, 8, 64, 1.5, 4, 256, 50000, 64, 1.1};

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

// Tests that do not wait: blocks one at a time (8 tests of 1 µs) with the
// entries ahead and the machine's processors, and blocks of 64 entries in
// chunks; what the policy must answer: chunks, or back to one at a time.
struct chunk_step {
    bool in_chunks;
    std::size_t waited;
    long elapsed_us;
    std::uint64_t ahead;
    std::size_t cores;
    bool answer;
};

struct chunk_case {
    const char *name;
    std::vector<chunk_step> steps;
};

void PrintTo(const chunk_case &c, std::ostream *os)
{
    *os << c.name;
}

const chunk_step fast{false, 0, 8, 100000, 2, false};
const chunk_step chunks_start{false, 0, 8, 100000, 2, true};
// 64 tests that took 64 µs one at a time.
const chunk_step chunks_pay{true, 0, 40, 0, 2, false};
const chunk_step chunks_no_gain{true, 0, 60, 0, 2, true};

std::vector<chunk_step> fast_blocks(std::size_t blocks, bool start)
{
    std::vector<chunk_step> steps(blocks - 1, fast);
    steps.push_back(start ? chunks_start : fast);
    return steps;
}

std::vector<chunk_step> chunk_runs(std::initializer_list<std::vector<chunk_step>> parts)
{
    std::vector<chunk_step> steps;
    for (const auto &part : parts)
        steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}

const std::vector<chunk_case> chunk_cases = {
    {"a warm big playlist goes to chunks after four fast blocks and they stay",
     chunk_runs({fast_blocks(4, true), {chunks_pay, chunks_pay, chunks_pay}})},
    {"too few entries ahead keep the tests one at a time",
     {{false, 0, 8, 49999, 2, false},
      {false, 0, 8, 49999, 2, false},
      {false, 0, 8, 49999, 2, false},
      {false, 0, 8, 49999, 2, false},
      {false, 0, 8, 49999, 2, false},
      {false, 0, 8, 50000, 2, true}}},
    {"one processor keeps the tests one at a time",
     {{false, 0, 8, 100000, 1, false},
      {false, 0, 8, 100000, 1, false},
      {false, 0, 8, 100000, 1, false},
      {false, 0, 8, 100000, 1, false},
      {false, 0, 8, 100000, 1, false},
      {false, 0, 8, 100000, 2, true}}},
    {"a slow block breaks the run of fast ones",
     chunk_runs(
         {fast_blocks(3, false), {{false, 0, 200, 100000, 2, false}}, fast_blocks(4, true)})},
    {"a block that waited breaks it too",
     chunk_runs({fast_blocks(3, false), {{false, 8, 8, 100000, 2, false}}, fast_blocks(4, true)})},
    {"chunks just 1.1 times as fast stay",
     chunk_runs({fast_blocks(4, true), {{true, 0, 58, 0, 2, false}}})},
    {"on a busy machine chunks that do not pay wait for 32, then 128, then 256 blocks",
     chunk_runs({fast_blocks(4, true),
                 {chunks_no_gain},
                 fast_blocks(32, true),
                 {chunks_no_gain},
                 fast_blocks(128, true),
                 {chunks_no_gain},
                 fast_blocks(256, true),
                 {chunks_no_gain},
                 fast_blocks(256, true)})},
    {"chunks that pay again start the wait over from 32 blocks",
     chunk_runs({fast_blocks(4, true),
                 {chunks_no_gain},
                 fast_blocks(32, true),
                 {chunks_pay},
                 {chunks_no_gain},
                 fast_blocks(32, true)})},
    {"chunks whose tests wait stop, and four fast blocks start them again",
     chunk_runs({fast_blocks(4, true), {{true, 64, 1000, 0, 2, true}}, fast_blocks(4, true)})},
};

class Chunks : public testing::TestWithParam<chunk_case> {};

TEST_P(Chunks, DecidesFromTheBlocks)
{
    parallel_policy policy = make_policy(tuning);
    std::size_t at = 0;
    for (const chunk_step &s : GetParam().steps) {
        ASSERT_EQ(policy.chunked, s.in_chunks) << "step " << at;
        ASSERT_FALSE(policy.in_parallel) << "step " << at;
        if (s.in_chunks) {
            const block_report block{tuning.chunk_pool_block, s.waited, microseconds(s.elapsed_us)};
            ASSERT_EQ(stop_chunks_after(policy, block), s.answer) << "step " << at;
        } else {
            const block_report block{tuning.block, s.waited, microseconds(s.elapsed_us)};
            ASSERT_FALSE(start_after(policy, block)) << "step " << at;
            ASSERT_EQ(chunks_after(policy, block, s.ahead, s.cores), s.answer) << "step " << at;
        }
        ++at;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Chunks, testing::ValuesIn(chunk_cases),
                         [](const auto &info) { return case_name(info.param.name); });

// A cold block among warm ones: the pool for tests that wait starts, not the
// chunks, and stops once the tests are fast again.
TEST(Policy, ColdBlocksAmongFastOnesStartThePoolForWaits)
{
    parallel_policy policy = make_policy(tuning);
    for (int n = 0; n < 3; ++n) {
        const block_report warm{8, 0, microseconds(8)};
        ASSERT_FALSE(start_after(policy, warm));
        ASSERT_FALSE(chunks_after(policy, warm, 100000, 2));
    }
    const block_report cold{8, 8, microseconds(2000)};
    EXPECT_FALSE(start_after(policy, cold));
    EXPECT_FALSE(chunks_after(policy, cold, 100000, 2));
    EXPECT_TRUE(start_after(policy, cold));
    EXPECT_TRUE(policy.in_parallel);
    EXPECT_FALSE(policy.chunked);
    EXPECT_FALSE(stop_after(policy, {64, 64, microseconds(2000)}));
    EXPECT_TRUE(stop_after(policy, {64, 0, microseconds(64)}));
    for (int n = 0; n < 3; ++n)
        EXPECT_FALSE(chunks_after(policy, {8, 0, microseconds(8)}, 100000, 2));
    EXPECT_TRUE(chunks_after(policy, {8, 0, microseconds(8)}, 100000, 2));
}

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
