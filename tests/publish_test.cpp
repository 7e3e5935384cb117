// How the copy takes the save name's place: whole or not at all, whatever
// ends the run (a signal, kill -9 at any step that writes, another run
// saving to the same name), and keeping what the save name is (a link, a
// mode, a FIFO, a folder where no file can be made).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support.h"

namespace {

std::string program;
std::string injector;

const std::string older_copy = "#EXTM3U\r\n#EXTINF:1,Older\r\nolder.mp3\r\n";

// n entries, every one of them present; tag tells two playlists apart.
std::string playlist_of(int entries, const std::string &tag)
{
    std::string playlist = "#EXTM3U\n";
    for (int n = 1; n <= entries; ++n)
        playlist += "#EXTINF:" + std::to_string(n) + "," + tag + "\npresent.mp3\n";
    return playlist;
}

std::string copy_of(int entries, const std::string &tag)
{
    std::string copy = "#EXTM3U\r\n";
    for (int n = 1; n <= entries; ++n)
        copy += "#EXTINF:" + std::to_string(n) + "," + tag + "\r\npresent.mp3\r\n";
    return copy;
}

class Publish : public testing::Test {
  protected:
    temp_folder temp;
    fs::path music = temp.path / "music";
    fs::path copy = music / "copy.m3u";

    void SetUp() override
    {
        fs::create_directories(music);
        write_bytes(music / "present.mp3", "media");
        write_bytes(music / "party.m3u", playlist_of(3, "T"));
    }

    fs::path scratch(const std::string &name) const
    {
        fs::path made = temp.path / name;
        fs::create_directories(made);
        return made;
    }

    std::vector<std::string> with_injector(std::vector<std::string> settings) const
    {
        settings.push_back("LD_PRELOAD=" + injector);
        settings.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
        return settings;
    }

    int start(const std::vector<std::string> &settings, const std::string &playlist = "party.m3u",
              const std::string &run = "scratch")
    {
        return start_program(program, {"music/" + playlist, "copy.m3u"}, temp.path, scratch(run),
                             with_injector(settings));
    }

    run_result run(const std::vector<std::string> &settings)
    {
        return finish_program(start(settings), scratch("scratch"));
    }

    // The program run as a user whom modes bind: where the test runs as
    // root, as nobody.
    run_result run_unprivileged()
    {
        const std::vector<std::string> args = {"music/party.m3u", "copy.m3u"};
        if (geteuid() != 0)
            return run_program(program, args, temp.path, scratch("scratch"));
        std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                              program};
        as_nobody.insert(as_nobody.end(), args.begin(), args.end());
        return run_program("/usr/bin/setpriv", as_nobody, temp.path, scratch("scratch"));
    }

    // Waits until the run has made its temporary file, which it does before
    // the first entry is tested.
    bool temporary_appears(int process) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!temporary_files(music).empty())
                return true;
            int status = 0;
            if (waitpid(process, &status, WNOHANG) == process)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// Stopped in the middle of its tests, as Ctrl-C, kill, a closed terminal or
// a closed pipe would stop it: the older copy stays, the temporary file
// goes, and the process ends by the signal, as it would have anyway.
TEST_F(Publish, AnInterruptionLeavesTheOlderCopy)
{
    write_bytes(music / "party.m3u", playlist_of(300, "T"));
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        write_bytes(copy, older_copy);
        const int process = start({"LISTSIFT_STAT_DELAY_US=100000", "LISTSIFT_FAULT_THREADS=1"});
        if (!temporary_appears(process)) {
            kill(process, SIGKILL);
            (void)finish_program(process, scratch("scratch"));
            FAIL() << "no temporary file appeared";
        }
        kill(process, signal_number);
        const run_result result = finish_program(process, scratch("scratch"));
        EXPECT_EQ(result.status, 128 + signal_number);
        EXPECT_EQ(result.out, "") << signal_number;
        EXPECT_EQ(result.err, "") << signal_number;
        EXPECT_EQ(read_bytes(copy), older_copy) << signal_number;
        EXPECT_EQ(temporary_files(music), std::vector<std::string>{}) << signal_number;
    }
}

// kill -9 just before each step that writes, from the first write to the
// sync of the folder after the rename: until the rename the older copy
// stays and one temporary file is left; after it the new copy is whole.
TEST_F(Publish, KilledAtAnyStepTheSaveNameHoldsAWholeCopy)
{
    const int entries = 20000; // several writes
    write_bytes(music / "party.m3u", playlist_of(entries, "T"));
    std::vector<std::string> copies;
    std::vector<std::size_t> stray_counts;
    int steps = 0;
    for (int n = 1; n < 1000; ++n) {
        write_bytes(copy, older_copy);
        for (const std::string &name : temporary_files(music))
            fs::remove(music / name);
        const run_result result = run({"LISTSIFT_KILL_AT=" + std::to_string(n)});
        if (result.status == 0) {
            steps = n - 1;
            break;
        }
        EXPECT_EQ(result.status, 128 + SIGKILL) << n;
        copies.push_back(read_bytes(copy));
        stray_counts.push_back(temporary_files(music).size());
    }
    // Writes, the sync, the close, the rename and the folder's sync.
    ASSERT_GE(steps, 6);
    for (int n = 1; n <= steps; ++n) {
        const bool renamed = n == steps;
        EXPECT_EQ(copies[n - 1], renamed ? copy_of(entries, "T") : older_copy) << n;
        EXPECT_EQ(stray_counts[n - 1], renamed ? 0U : 1U) << n;
    }

    // Where there was no copy, none appears.
    fs::remove(copy);
    for (const std::string &name : temporary_files(music))
        fs::remove(music / name);
    EXPECT_EQ(run({"LISTSIFT_KILL_AT=1"}).status, 128 + SIGKILL);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(temporary_files(music).size(), 1U);
}

// Two runs saving to one name at once: each puts a whole copy there, and
// the later one stays.
TEST_F(Publish, TwoRunsAtOnceEachPublishAWholeCopy)
{
    const int entries = 300;
    write_bytes(music / "party.m3u", playlist_of(entries, "A"));
    write_bytes(music / "other.m3u", playlist_of(entries, "B"));
    write_bytes(copy, older_copy);
    const std::vector<std::string> slow = {"LISTSIFT_STAT_DELAY_US=20000"};
    const int first = start(slow, "party.m3u", "first");
    const int second = start(slow, "other.m3u", "second");
    for (const run_result &result :
         {finish_program(first, scratch("first")), finish_program(second, scratch("second"))}) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "Validation complete.\n");
        EXPECT_EQ(result.err, "");
    }
    const std::string last = read_bytes(copy);
    EXPECT_TRUE(last == copy_of(entries, "A") || last == copy_of(entries, "B")) << last;
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// A link as save name stays a link; the file it leads to gets the copy.
TEST_F(Publish, ALinkIsFollowed)
{
    fs::create_directories(music / "keep");
    write_bytes(music / "keep" / "target.m3u", older_copy);
    fs::create_symlink("keep/target.m3u", copy);
    const run_result result = run({});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::is_symlink(copy));
    EXPECT_EQ(fs::read_symlink(copy), "keep/target.m3u");
    EXPECT_EQ(read_bytes(music / "keep" / "target.m3u"), copy_of(3, "T"));
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

mode_t mode_of(const fs::path &file)
{
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0);
    return st.st_mode & 07777U;
}

// An older copy keeps its mode; a new one gets the umask's.
TEST_F(Publish, ModesStayAsTheyWere)
{
    for (const mode_t older_mode : {0600U, 0640U, 0666U}) {
        write_bytes(copy, older_copy);
        ASSERT_EQ(chmod(copy.c_str(), older_mode), 0);
        EXPECT_EQ(run({}).status, 0);
        EXPECT_EQ(mode_of(copy), older_mode);
        EXPECT_EQ(read_bytes(copy), copy_of(3, "T"));
    }
    fs::remove(copy);
    const mode_t before = umask(027);
    const run_result result = run({});
    umask(before);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(mode_of(copy), 0640U);
}

// A read-only copy is refused as it always was.
TEST_F(Publish, AReadOnlyCopyIsRefused)
{
    write_bytes(copy, older_copy);
    ASSERT_EQ(chmod(copy.c_str(), 0444), 0);
    const run_result result = run_unprivileged();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "couldn't open file");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_bytes(copy), older_copy);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// A FIFO is written to directly: the reader at its other end gets the copy.
TEST_F(Publish, AFifoIsWrittenDirectly)
{
    ASSERT_EQ(mkfifo(copy.c_str(), 0600), 0);
    const int process = start({});
    const int reader = open(copy.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    std::string received;
    char block[4096];
    for (ssize_t got = 0; (got = read(reader, block, sizeof block)) > 0;)
        received.append(block, static_cast<std::size_t>(got));
    close(reader);
    const run_result result = finish_program(process, scratch("scratch"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(received, copy_of(3, "T"));
    EXPECT_TRUE(fs::is_fifo(copy));
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

ino_t inode_of(const fs::path &file)
{
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0);
    return st.st_ino;
}

// Where no file can be made beside the copy, the copy itself is written
// over, as it always was; elsewhere a new file takes its place.
TEST_F(Publish, WhereNoFileCanBeMadeTheCopyIsWrittenInPlace)
{
    write_bytes(copy, older_copy);
    const ino_t older = inode_of(copy);
    EXPECT_EQ(run({"LISTSIFT_FAULT_CREATE=13"}).status, 0); // EACCES
    EXPECT_EQ(read_bytes(copy), copy_of(3, "T"));
    EXPECT_EQ(inode_of(copy), older);

    EXPECT_EQ(run({}).status, 0);
    EXPECT_NE(inode_of(copy), older);

    write_bytes(copy, older_copy);
    ASSERT_EQ(chmod(copy.c_str(), 0666), 0);
    const ino_t writable = inode_of(copy);
    ASSERT_EQ(chmod(music.c_str(), 0555), 0);
    const run_result result = run_unprivileged();
    ASSERT_EQ(chmod(music.c_str(), 0755), 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_bytes(copy), copy_of(3, "T"));
    EXPECT_EQ(inode_of(copy), writable);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const std::vector<std::string> paths =
        test_paths(argc, argv, "publish_test PROGRAM INJECTOR", 2);
    program = program_path(paths[0]);
    injector = fs::absolute(paths[1]).string();
    return RUN_ALL_TESTS();
}
