// Every read of the playlist and every write of the copy, made to fail in
// turn: the program must say so, end with status 1, print no completion
// message, and leave the playlist and the older copy under the save name as
// they were, with no temporary file behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "support.h"

namespace {

std::string program;
std::string injector;

// Large enough for several reads of the playlist and writes of the copy.
std::string big_playlist()
{
    std::string playlist = "#EXTM3U\n";
    for (int i = 0; i < 20000; ++i) {
        playlist += "#EXTINF:" + std::to_string(i) + ",Artist - Title\n";
        playlist += i % 3 == 0 ? "missing.mp3\n" : "present.mp3\n";
    }
    return playlist;
}

// A copy from an earlier run, under the save name.
const std::string older_copy = "#EXTM3U\r\n#EXTINF:1,Older\r\nolder.mp3\r\n";

// A playlist and an older copy in a fresh folder, and the program run on it
// with the injector loaded.
struct injected_folder {
    temp_folder temp;
    fs::path music = temp.path / "music";

    void make(const std::string &playlist)
    {
        fs::create_directories(music);
        fs::create_directories(temp.path / "scratch");
        write_bytes(music / "party.m3u", playlist);
        write_bytes(music / "copy.m3u", older_copy);
    }

    run_result run_injected(std::vector<std::string> settings)
    {
        settings.push_back("LD_PRELOAD=" + injector);
        // The sanitizers' runtime need not come first here.
        settings.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
        return run_program(program, {"music/party.m3u", "copy.m3u"}, temp.path,
                           temp.path / "scratch", settings);
    }
};

class Fault : public testing::Test, protected injected_folder {
  protected:
    std::string playlist = big_playlist();

    void SetUp() override
    {
        make(playlist);
        write_bytes(music / "present.mp3", "media");
    }

    run_result run_with(const std::string &setting) { return run_injected({setting}); }

    // Fails the 1st, 2nd, ... call until a run no longer meets the fault,
    // and returns how many calls were failed.
    int fail_each(const std::string &variable, const std::string &message)
    {
        for (int n = 1; n < 1000; ++n) {
            const run_result run = run_with(variable + "=" + std::to_string(n));
            if (run.status == 0) {
                EXPECT_EQ(run.out, "Validation complete.\n");
                return n - 1;
            }
            EXPECT_EQ(run.status, 1) << variable << "=" << n;
            EXPECT_EQ(run.err, message) << variable << "=" << n;
            EXPECT_EQ(run.out, "") << variable << "=" << n;
            EXPECT_EQ(read_bytes(music / "party.m3u"), playlist) << variable << "=" << n;
            EXPECT_EQ(read_bytes(music / "copy.m3u"), older_copy) << variable << "=" << n;
            EXPECT_EQ(temporary_files(music), std::vector<std::string>{}) << variable << "=" << n;
        }
        ADD_FAILURE() << "the fault never stopped";
        return 0;
    }
};

TEST_F(Fault, EveryWriteThatFailsIsReported)
{
    EXPECT_GE(fail_each("LISTSIFT_FAULT_WRITE", "couldn't write file"), 5);
}

TEST_F(Fault, EveryReadThatFailsIsReported)
{
    EXPECT_GE(fail_each("LISTSIFT_FAULT_READ", "couldn't read file"), 5);
}

// The steps that put the copy in place, after every entry is written.
TEST_F(Fault, AFailureToPublishTheCopyIsReported)
{
    for (const char *setting :
         {"LISTSIFT_FAULT_CLOSE=1", "LISTSIFT_FAULT_FSYNC=1", "LISTSIFT_FAULT_RENAME=1"}) {
        const run_result run = run_with(setting);
        EXPECT_EQ(run.status, 1) << setting;
        EXPECT_EQ(run.err, "couldn't write file") << setting;
        EXPECT_EQ(run.out, "") << setting;
        EXPECT_EQ(read_bytes(music / "copy.m3u"), older_copy) << setting;
        EXPECT_EQ(temporary_files(music), std::vector<std::string>{}) << setting;
    }
}

TEST_F(Fault, WithoutAFaultTheRunCompletes)
{
    const run_result run = run_with("LISTSIFT_FAULT_NONE=1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Validation complete.\n");
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// Existence tests that fail, one at a time and in a pool of threads. Entry
// n is present unless n is a multiple of three.
struct lookup_case {
    const char *name;
    int error;
    int times;      // 0: every time
    bool completes; // otherwise the run ends with "couldn't check file"
    bool present;   // the failing entry is in the copy
};

void PrintTo(const lookup_case &c, std::ostream *os)
{
    *os << c.name;
}

const int entries = 2000;
const int failing = 1000; // a present entry

std::string numbered_playlist()
{
    std::string playlist = "#EXTM3U\n";
    for (int n = 1; n <= entries; ++n)
        playlist += "#EXTINF:" + std::to_string(n) + ",T\ntrack-" + std::to_string(n) + ".mp3\n";
    return playlist;
}

// The whole copy, with the failing entry when it counts as present.
std::string numbered_copy(bool failing_present)
{
    std::string copy = "#EXTM3U\r\n";
    for (int n = 1; n <= entries; ++n) {
        if (n % 3 != 0 && (n != failing || failing_present))
            copy +=
                "#EXTINF:" + std::to_string(n) + ",T\r\ntrack-" + std::to_string(n) + ".mp3\r\n";
    }
    return copy;
}

const std::vector<lookup_case> lookup_cases = {
    {"ENOENT is missing", ENOENT, 0, true, false},
    {"ENOTDIR is missing", ENOTDIR, 0, true, false},
    {"ENAMETOOLONG is missing", ENAMETOOLONG, 0, true, false},
    {"ELOOP is missing", ELOOP, 0, true, false},
    {"EACCES is missing", EACCES, 0, true, false},
    {"EIO twice ends the run", EIO, 0, false, false},
    {"ESTALE twice ends the run", ESTALE, 0, false, false},
    {"ETIMEDOUT twice ends the run", ETIMEDOUT, 0, false, false},
    {"EINTR twice ends the run", EINTR, 0, false, false},
    {"ENOMEM twice ends the run", ENOMEM, 0, false, false},
    {"EMFILE twice ends the run", EMFILE, 0, false, false},
    {"EIO once is tried again", EIO, 1, true, true},
    {"ETIMEDOUT once is tried again", ETIMEDOUT, 1, true, true},
};

class Lookup : public testing::TestWithParam<std::tuple<lookup_case, bool>>,
               protected injected_folder {
  protected:
    std::string playlist = numbered_playlist();

    void SetUp() override
    {
        make(playlist);
        for (int n = 1; n <= entries; ++n)
            if (n % 3 != 0)
                write_bytes(music / ("track-" + std::to_string(n) + ".mp3"), "");
    }

    // Slow lookups make the program test in parallel. Without them it
    // tests one at a time only while the lookups are fast, which a busy
    // machine may not keep up, so then threads are refused.
    run_result run(std::vector<std::string> settings, bool slow)
    {
        settings.push_back("LISTSIFT_THREAD_FILE=" + thread_file().string());
        settings.emplace_back(slow ? "LISTSIFT_STAT_DELAY_US=200" : "LISTSIFT_FAULT_THREADS=1");
        return run_injected(settings);
    }

    fs::path thread_file() const { return temp.path / "scratch" / "threads"; }
};

TEST_P(Lookup, FailedTestsAreMissingOnlyWhenTheSystemSaysSo)
{
    const auto &[c, slow] = GetParam();
    std::vector<std::string> settings = {"LISTSIFT_FAULT_NAME=track-" + std::to_string(failing) +
                                             ".mp3",
                                         "LISTSIFT_FAULT_ERRNO=" + std::to_string(c.error)};
    if (c.times > 0)
        settings.push_back("LISTSIFT_FAULT_TIMES=" + std::to_string(c.times));
    const run_result result = run(settings, slow);

    EXPECT_EQ(read_bytes(music / "party.m3u"), playlist);
    EXPECT_EQ(fs::exists(thread_file()), slow) << "tests ran in parallel";
    if (c.completes) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "Validation complete.\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_bytes(music / "copy.m3u"), numbered_copy(c.present));
    } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "couldn't check file");
        EXPECT_EQ(read_bytes(music / "copy.m3u"), older_copy);
    }
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, Lookup,
                         testing::Combine(testing::ValuesIn(lookup_cases), testing::Bool()),
                         [](const auto &info) {
                             return case_name(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_in_parallel" : "_one_at_a_time");
                         });

TEST_F(Lookup, WithoutThreadsSlowTestsRunOneAtATime)
{
    const run_result result = run({"LISTSIFT_FAULT_THREADS=1"}, true);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Validation complete.\n");
    EXPECT_EQ(read_bytes(music / "copy.m3u"), numbered_copy(true));
    EXPECT_FALSE(fs::exists(thread_file()));
}

TEST(SmallPlaylist, SlowTestsOfAFewEntriesStartNoThread)
{
    temp_folder temp;
    fs::create_directories(temp.path / "scratch");
    std::string playlist = "#EXTM3U\n";
    // Fewer than two blocks of tests: too few to prove the tests slow.
    for (int n = 0; n < 15; ++n)
        playlist += "#EXTINF:1,T\nmissing.mp3\n";
    write_bytes(temp.path / "party.m3u", playlist);
    const fs::path threads = temp.path / "scratch" / "threads";
    const run_result result =
        run_program(program, {"./party.m3u", "copy.m3u"}, temp.path, temp.path / "scratch",
                    {"LD_PRELOAD=" + injector, "ASAN_OPTIONS=verify_asan_link_order=0",
                     "LISTSIFT_STAT_DELAY_US=2000", "LISTSIFT_THREAD_FILE=" + threads.string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_bytes(temp.path / "copy.m3u"), "#EXTM3U\r\n");
    EXPECT_FALSE(fs::exists(threads));
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const std::vector<std::string> paths = test_paths(argc, argv, "fault_test PROGRAM INJECTOR", 2);
    program = program_path(paths[0]);
    injector = fs::absolute(paths[1]).string();
    return RUN_ALL_TESTS();
}
