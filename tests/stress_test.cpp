// Hostile input that must end cleanly, in memory that does not grow with
// the number of lines.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "support.h"

namespace {

std::string program;
std::string peak_reporter; // empty when peak memory cannot be measured
std::string host_kernel;   // the kernel's processor under an emulator, else empty

const std::string done = "Validation complete.\n";

struct stress_case {
    const char *name;
    std::string (*playlist)();
    std::string (*copy)();
    long peak_limit_kib; // checked in builds without sanitizers
};

void PrintTo(const stress_case &c, std::ostream *os)
{
    *os << c.name;
}

std::string repeated(const std::string &piece, int times)
{
    std::string all;
    all.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i)
        all += piece;
    return all;
}

std::string nothing()
{
    return "";
}

// The settings that load the peak reporter into the program, or none where
// peak memory cannot be measured.
std::vector<std::string> peak_settings(const fs::path &peak_file)
{
    if (peak_reporter.empty())
        return {};
    return {"LD_PRELOAD=" + peak_reporter, "LISTSIFT_PEAK_FILE=" + peak_file.string(),
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// The program's peak memory, as the peak reporter wrote it, must be below
// the limit; the sanitizers' runtime is not held to it.
void expect_peak_below(const fs::path &peak_file, long limit_kib)
{
    if (peak_reporter.empty())
        return;
    const long peak_kib = std::stol(read_bytes(peak_file));
    EXPECT_GT(peak_kib, 0);
#ifndef LISTSIFT_SANITIZED
    EXPECT_LT(peak_kib, limit_kib);
#else
    (void)limit_kib;
#endif
}

const std::vector<stress_case> cases = {
    {"binary file",
     [] {
         // A fixed seed: the same bytes on every run.
         std::mt19937 pick(20261211); // NOLINT(cert-msc32-c,cert-msc51-cpp)
         std::string bytes(4 << 20, '\0');
         for (char &c : bytes)
             c = static_cast<char>(pick() % 26 == 0 ? '\n' : pick() % 256);
         // No colon, so that no line is a stream, which would be kept.
         std::replace(bytes.begin(), bytes.end(), ':', ';');
         bytes[0] = 'x'; // not a blank first line, so that the filter runs
         bytes[1] = 'y';
         return bytes;
     },
     nothing, 8 << 10},
    {"a single line of 100 MB", [] { return std::string(100 << 20, 'L') + "\n"; }, nothing,
     400 << 10},
    {"a million blank lines", [] { return std::string(1000000, '\n'); }, nothing, 8 << 10},
    {"a million header lines", [] { return repeated("#EXTM3U\n", 1000000); },
     [] { return repeated("#EXTM3U\r\n", 1000000); }, 8 << 10},
    {"a million entries of missing files",
     [] { return "#EXTM3U\n" + repeated("#EXTINF:1,A\nmissing.mp3\n", 1000000); },
     [] { return std::string("#EXTM3U\r\n"); }, 8 << 10},
    // Every CR ends a line: three million blank lines.
    {"only CR bytes", [] { return std::string(3 << 20, '\r'); }, nothing, 8 << 10},
    {"Ctrl-Z as the first byte", [] { return std::string("\x1a#EXTM3U\n#EXTINF:1\na\n"); }, nothing,
     8 << 10},
};

using Stress = folder_test<stress_case>;

TEST_P(Stress, EndsCleanly)
{
    const stress_case &c = GetParam();
    const fs::path music = temp.path / "music";
    fs::create_directories(music);
    fs::create_directories(temp.path / "scratch");
    write_bytes(music / "a", "media");
    write_bytes(music / "party.m3u", c.playlist());

    const fs::path peak_file = temp.path / "scratch" / "peak";
    const run_result run = run_program(program, {"music/party.m3u", "copy.m3u"}, temp.path,
                                       temp.path / "scratch", peak_settings(peak_file));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, done);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(read_bytes(music / "copy.m3u") == c.copy()) << "the copy differs";
    expect_peak_below(peak_file, c.peak_limit_kib);
}

INSTANTIATE_TEST_SUITE_P(Cases, Stress, testing::ValuesIn(cases),
                         [](const auto &info) { return case_name(info.param.name); });

// A playlist of `size` bytes: head, then NUL bytes (a hole, on the disk),
// then tail.
void write_sparse(const fs::path &file, const std::string &head, std::uintmax_t size,
                  const std::string &tail)
{
    write_bytes(file, head);
    fs::resize_file(file, size - tail.size());
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << tail;
    out.close();
    ASSERT_TRUE(out.good());
}

class HugeLines : public testing::Test {
  protected:
    temp_folder temp;
    fs::path music = temp.path / "music";
    fs::path scratch = temp.path / "scratch";
    fs::path peak_file = scratch / "peak";

    void SetUp() override
    {
        fs::create_directories(music);
        fs::create_directories(scratch);
        write_bytes(music / "a", "media");
    }

    // limit_kib: the most address space the program may take, or 0.
    running_program start(long limit_kib)
    {
        const std::vector<std::string> env = peak_settings(peak_file);
        if (limit_kib == 0)
            return start_program(program, {"music/party.m3u", "copy.m3u"}, temp.path, scratch, env);
        const std::string limited =
            "ulimit -v " + std::to_string(limit_kib) + R"( && exec "$0" "$@")";
        return start_program("/bin/sh", {"-c", limited, program, "music/party.m3u", "copy.m3u"},
                             temp.path, scratch, env);
    }

    run_result run(long limit_kib = 0) { return finish_program(start(limit_kib), scratch); }

    // An older copy under the save name, which a failed run must leave.
    void write_older_copy() { write_bytes(music / "copy.m3u", older_copy); }

    void expect_older_copy_intact()
    {
        EXPECT_EQ(read_bytes(music / "copy.m3u"), older_copy);
        EXPECT_TRUE(temporary_files(music).empty()) << "a temporary file stayed behind";
    }

    const std::string older_copy = "#EXTM3U\r\nolder\r\n";
};

// A path line holding NUL names nothing, so the reader skips it as it goes.
TEST_F(HugeLines, APathLineOfTwoGibibytesOfNulBytesTakesAFewMebibytes)
{
    write_sparse(music / "party.m3u", "#EXTM3U\n#EXTINF:1,A\na\n#EXTINF:2,B\n", 2ULL << 30U,
                 "\r\n#EXTINF:3,C\na\n");
    const run_result run = this->run();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, done);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_bytes(music / "copy.m3u"),
              "#EXTM3U\r\n#EXTINF:1,A\r\na\r\n#EXTINF:3,C\r\na\r\n");
    EXPECT_EQ(fs::file_size(music / "party.m3u"), 2ULL << 30U);
    expect_peak_below(peak_file, 8 << 10);
}

// A figure from a /proc file of the process ("rchar:", "VmHWM:"), or -1.
long long proc_figure(running_program process, const char *file, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(process) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stoll(line.substr(key.size()));
    return -1;
}

// /dev/zero never ends: the run is watched until it has read 1 GiB, which
// it must do in flat memory and under a limit of 64 MiB on its address
// space (natively), and is then stopped as a user would stop it.
TEST_F(HugeLines, DevZeroIsReadInFlatMemory)
{
    fs::create_symlink("/dev/zero", music / "party.m3u");
    write_older_copy();
#ifdef LISTSIFT_SANITIZED
    const running_program process = start(0); // the sanitizers admit no limit
#else
    // An emulator needs more than the limit for its own code buffer alone.
    const running_program process = start(host_kernel.empty() ? 64 << 10 : 0);
#endif
    const long long goal = 1LL << 30;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    long long read_so_far = 0;
    bool ended = false;
    while (read_so_far < goal && !ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        siginfo_t info{};
        ended =
            waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == process;
        read_so_far = std::max(read_so_far, proc_figure(process, "io", "rchar:"));
    }
    const long long peak_kib = proc_figure(process, "status", "VmHWM:");
    (void)kill(process, SIGTERM);
    const run_result run = finish_program(process, scratch);
    EXPECT_FALSE(ended) << "the run ended by itself: " << run.err;
    EXPECT_GE(read_so_far, goal) << "1 GiB was not read within two minutes";
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    expect_older_copy_intact();
    if (!host_kernel.empty())
        return; // the figure is the emulator's
    EXPECT_GT(peak_kib, 0);
#ifndef LISTSIFT_SANITIZED
    EXPECT_LT(peak_kib, 8 << 10);
#endif
}

struct limited_case {
    const char *name;
    std::string head;
    char filler;
};

void PrintTo(const limited_case &c, std::ostream *os)
{
    *os << c.name;
}

// Lines of 300 MiB that must be held whole, under a limit of 256 MiB.
const std::vector<limited_case> limited_cases = {
    {"a directive line of NUL bytes", "#EXTM3U\n#EXTINF:1,", '\0'},
    {"a header line of letters", "#EXTM3U", 'x'},
    {"a path line of letters", "#EXTM3U\n", 'p'},
};

class RunningOutOfMemory : public HugeLines, public testing::WithParamInterface<limited_case> {};

TEST_P(RunningOutOfMemory, IsAReadFailure)
{
#ifdef LISTSIFT_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space up front, so no limit "
                    "on it can let the program start";
#endif
    if (!host_kernel.empty())
        GTEST_SKIP() << "under an emulator the limit on address space holds the emulator's "
                        "own mappings too, so the program runs out elsewhere than it would";
    const limited_case &c = GetParam();
    const std::uintmax_t size = 300ULL << 20U;
    const std::string tail = "\na\n";
    if (c.filler == '\0') {
        write_sparse(music / "party.m3u", c.head, size, tail);
    } else {
        std::ofstream out(music / "party.m3u", std::ios::binary);
        out << c.head;
        const std::string block(1 << 20, c.filler);
        for (std::uintmax_t left = size - c.head.size() - tail.size(); left > 0;) {
            const std::size_t part = std::min<std::uintmax_t>(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(part));
            left -= part;
        }
        out << tail;
        out.close();
        ASSERT_TRUE(out.good());
    }

    write_older_copy();

    const run_result run = this->run(256 << 10);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "couldn't read file");
    EXPECT_EQ(fs::file_size(music / "party.m3u"), size);
    expect_older_copy_intact();
    expect_peak_below(peak_file, 256 << 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunningOutOfMemory, testing::ValuesIn(limited_cases),
                         [](const auto &info) { return case_name(info.param.name); });

TEST(StressArguments, ArgumentsOfTenThousandCharacters)
{
    temp_folder temp;
    const fs::path music = temp.path / "music";
    fs::create_directories(music);
    fs::create_directories(temp.path / "scratch");
    write_bytes(music / "party.m3u", "#EXTM3U\n");
    const std::string long_path = "music/" + std::string(10000, 'p') + ".m3u";
    const std::string long_name = std::string(10000, 'n') + ".m3u";

    run_result run =
        run_program(program, {long_path, "copy.m3u"}, temp.path, temp.path / "scratch");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "File does not exist, or was typed incorrectly. Try again or type ? "
                       "for help\n");
    run = run_program(program, {"music/party.m3u", long_name}, temp.path, temp.path / "scratch");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "couldn't open file");
    EXPECT_EQ(read_bytes(music / "party.m3u"), "#EXTM3U\n");
    EXPECT_EQ(list_tree(temp.path / "music").size(), 1U);
}

std::string first_line(const char *file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The kernel's processor when it differs from the one this process was
// built for, or empty. An emulator such as qemu answers uname with the
// processor it emulates, but leaves the kernel's own files alone.
std::string foreign_kernel()
{
    utsname names{};
    std::string kernel = first_line("/proc/sys/kernel/arch");
    if (uname(&names) != 0 || kernel == names.machine)
        return "";
    return kernel;
}

// Why the program's peak memory cannot be measured in this run, or empty.
std::string memory_unmeasured(bool static_program)
{
    if (static_program)
        return "the program is static: nothing can be loaded into it to report its memory";
    if (!host_kernel.empty())
        return "this runs under an emulator on an " + host_kernel +
               " kernel; the emulator's memory would be counted with the program's";
    return "";
}

} // namespace

// PEAK_REPORTER is left out for a static program, which loads nothing.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const std::vector<std::string> paths =
        test_paths(argc, argv, "stress_test PROGRAM [PEAK_REPORTER]", argc == 2 ? 1 : 2);
    program = program_path(paths[0]);
    host_kernel = foreign_kernel();
    const std::string unmeasured = memory_unmeasured(paths.size() == 1);
    if (unmeasured.empty())
        peak_reporter = fs::absolute(paths[1]).string();
    else
        std::cout << "NOTICE: " << unmeasured
                  << "; statuses, outputs and copies are checked, peak memory is not\n";
    return RUN_ALL_TESTS();
}
