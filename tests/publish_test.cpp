// How the copy takes the save name's place: whole or not at all, whatever
// ends the run (a signal, kill -9 at any step that writes, another run
// saving to the same name), and keeping what the save name is (a link, a
// mode, a FIFO, a folder where no file can be made).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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
        if (geteuid() != 0)
            return run_program(program, {"music/party.m3u", "copy.m3u"}, temp.path,
                               scratch("scratch"));
        return run_as_nobody({"--clear-groups"});
    }

    // Runs setfacl or setfattr; false where it is missing or refused.
    bool run_tool(const std::string &tool, const std::vector<std::string> &args)
    {
        const fs::path path = fs::path("/usr/bin") / tool;
        return fs::exists(path) &&
               run_program(path.string(), args, temp.path, scratch("tools")).status == 0;
    }

    // As nobody, in these supplementary groups; the test runs as root.
    run_result run_as_nobody(const std::vector<std::string> &groups)
    {
        std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534"};
        as_nobody.insert(as_nobody.end(), groups.begin(), groups.end());
        for (const std::string &arg :
             {program, std::string("music/party.m3u"), std::string("copy.m3u")})
            as_nobody.push_back(arg);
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

// Under qemu a signal that dumps core is told on standard error by qemu
// itself, not by the program.
std::string without_emulator_note(std::string err)
{
    const std::string note = "qemu: uncaught target signal ";
    if (err.compare(0, note.size(), note) == 0)
        err.erase(0, err.find('\n') + 1);
    return err;
}

// Stopped in the middle of its tests, as Ctrl-C, kill, a closed terminal, a
// closed pipe, a timer, a limit on CPU time or file size would stop it: the older copy stays, the
// temporary file goes, and the process ends by the signal, as it would have anyway.
TEST_F(Publish, AnInterruptionLeavesTheOlderCopy)
{
    write_bytes(music / "party.m3u", playlist_of(300, "T"));
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGQUIT, SIGIO,
                                    SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2}) {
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
        EXPECT_EQ(without_emulator_note(result.err), "") << signal_number;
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

// Where no file can be made beside the copy, a failure still leaves the
// older copy whole: the copy waits in a private file elsewhere until the
// last entry is checked.
TEST_F(Publish, WhereNoFileCanBeMadeAFailureLeavesTheOlderCopy)
{
    write_bytes(copy, older_copy);
    const run_result result = run({"LISTSIFT_FAULT_CREATE=13", "LISTSIFT_FAULT_WRITE=1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "couldn't write file");
    EXPECT_EQ(read_bytes(copy), older_copy);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// Any other failure to make the temporary file is a failure to open the
// copy, before anything is written.
TEST_F(Publish, NoTemporaryFileNoCopy)
{
    for (const int error : {ENOSPC, EDQUOT, ENAMETOOLONG}) {
        write_bytes(copy, older_copy);
        const run_result result = run({"LISTSIFT_FAULT_CREATE=" + std::to_string(error)});
        EXPECT_EQ(result.status, 1) << error;
        EXPECT_EQ(result.err, "couldn't open file") << error;
        EXPECT_EQ(result.out, "") << error;
        EXPECT_EQ(read_bytes(copy), older_copy) << error;
        EXPECT_EQ(temporary_files(music), std::vector<std::string>{}) << error;
    }
}

// What ls -l and getfattr show of a file.
struct file_facts {
    uid_t owner;
    gid_t group;
    mode_t mode;
    ino_t inode;
    nlink_t links;
};

file_facts facts_of(const fs::path &file)
{
    struct stat st {};
    EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
    return {st.st_uid, st.st_gid, st.st_mode & 07777U, st.st_ino, st.st_nlink};
}

std::string attribute_of(const fs::path &file, const char *name)
{
    char value[4096];
    const ssize_t size = getxattr(file.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(size));
}

// An ACL and user attributes stay with the copy, and no one else gains
// access: the mask is the older copy's, not the group's bits.
TEST_F(Publish, AnAclAndUserAttributesAreKept)
{
    write_bytes(copy, older_copy);
    ASSERT_EQ(chmod(copy.c_str(), 0600), 0);
    if (!run_tool("setfacl", {"-m", "u:65534:r,m::r", copy.string()}) ||
        !run_tool("setfattr", {"-n", "user.rating", "-v", "five", copy.string()}))
        GTEST_SKIP() << "setfacl/setfattr (Debian: acl, attr) missing, or no ACLs here";
    const std::string acl = attribute_of(copy, "system.posix_acl_access");
    const file_facts before = facts_of(copy);
    const run_result result = run({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_bytes(copy), copy_of(3, "T"));
    EXPECT_EQ(attribute_of(copy, "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute_of(copy, "user.rating"), "five");
    EXPECT_EQ(facts_of(copy).mode, before.mode);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});

    // A copy without an ACL gets none from the folder's default either.
    write_bytes(copy, older_copy);
    ASSERT_TRUE(run_tool("setfacl", {"-b", copy.string()}));
    ASSERT_TRUE(run_tool("setfacl", {"-d", "-m", "u:65534:rw", music.string()}));
    ASSERT_EQ(chmod(copy.c_str(), 0640), 0);
    EXPECT_EQ(run({}).status, 0);
    EXPECT_EQ(attribute_of(copy, "system.posix_acl_access"), "(none)");
    EXPECT_EQ(facts_of(copy).mode, 0640U);
}

// Where the run cannot give the new file the older copy's owner, group or
// attributes, or the older copy has other names, it is written in place:
// same file, same owner, same links, new bytes.
TEST_F(Publish, WhatARenameWouldChangeIsWrittenInPlace)
{
    // Other names.
    write_bytes(copy, older_copy);
    fs::create_hard_link(copy, music / "alias.m3u");
    const file_facts linked = facts_of(copy);
    EXPECT_EQ(run({}).status, 0);
    EXPECT_EQ(read_bytes(copy), copy_of(3, "T"));
    EXPECT_EQ(read_bytes(music / "alias.m3u"), copy_of(3, "T"));
    EXPECT_EQ(facts_of(copy).inode, linked.inode);
    EXPECT_EQ(facts_of(copy).links, 2U);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
    fs::remove(music / "alias.m3u");

    // Another user's copy that the runner's group may write.
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's copy needs the tests to run as root";
    write_bytes(copy, older_copy);
    ASSERT_EQ(chown(copy.c_str(), 4242, 4343), 0);
    ASSERT_EQ(chmod(copy.c_str(), 0660), 0);
    ASSERT_EQ(chmod(music.c_str(), 0777), 0);
    const file_facts shared = facts_of(copy);
    const run_result result = run_as_nobody({"--groups=4343"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_bytes(copy), copy_of(3, "T"));
    const file_facts after = facts_of(copy);
    EXPECT_EQ(after.inode, shared.inode);
    EXPECT_EQ(after.owner, 4242U);
    EXPECT_EQ(after.group, 4343U);
    EXPECT_EQ(after.mode, 0660U);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// Written in place, the older copy is touched only after the last entry:
// a run stopped before then leaves it, under all its names.
TEST_F(Publish, AnInterruptedRunInPlaceLeavesTheOlderCopy)
{
    write_bytes(music / "party.m3u", playlist_of(300, "T"));
    write_bytes(copy, older_copy);
    fs::create_hard_link(copy, music / "alias.m3u");
    const fs::path created = scratch("log") / "created.txt";
    const int process = start({"LISTSIFT_STAT_DELAY_US=100000", "LISTSIFT_FAULT_THREADS=1",
                               "LISTSIFT_CREATE_LOG=" + created.string()});
    // The temporary file has no name in this case; the log tells it is made.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(created) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(process, SIGTERM);
    const run_result result = finish_program(process, scratch("scratch"));
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(read_bytes(copy), older_copy);
    EXPECT_EQ(read_bytes(music / "alias.m3u"), older_copy);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// A kernel setting under /proc/sys, set for one test and restored.
class kernel_setting {
  public:
    kernel_setting(const std::string &name, const std::string &value)
        : path_("/proc/sys/fs/" + name)
    {
        std::ifstream in(path_);
        std::getline(in, before_);
        std::ofstream out(path_);
        out << value << "\n";
        out.close();
        std::ifstream check(path_);
        std::string now;
        std::getline(check, now);
        set_ = !before_.empty() && now == value;
    }
    ~kernel_setting()
    {
        if (!before_.empty()) {
            std::ofstream out(path_);
            out << before_ << "\n";
        }
    }
    kernel_setting(const kernel_setting &) = delete;
    kernel_setting &operator=(const kernel_setting &) = delete;
    bool set() const { return set_; }

  private:
    std::string path_;
    std::string before_;
    bool set_ = false;
};

// A shared sticky folder, like /tmp: the folder is root's, open to all.
class SharedFolder : public Publish {
  protected:
    void SetUp() override
    {
        Publish::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "another user's files need the tests to run as root";
        ASSERT_EQ(chmod(music.c_str(), 01777), 0);
    }
};

// Another user's copy in a sticky folder, which no one else may rename
// over, is written in place.
TEST_F(SharedFolder, AnotherUsersCopyIsWrittenInPlace)
{
    const kernel_setting regular("protected_regular", "0");
    if (!regular.set())
        GTEST_SKIP() << "fs.protected_regular cannot be set here";
    write_bytes(copy, older_copy);
    ASSERT_EQ(chown(copy.c_str(), 4242, 4242), 0);
    ASSERT_EQ(chmod(copy.c_str(), 0666), 0);
    const file_facts before = facts_of(copy);
    const run_result result = run_unprivileged();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Validation complete.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_bytes(copy), copy_of(3, "T"));
    const file_facts after = facts_of(copy);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.owner, 4242U);
    EXPECT_EQ(after.mode, 0666U);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// What the kernel refuses to a plain open for writing in a shared folder,
// the run refuses too: a link planted by another user, to a file or to
// nowhere, and a file planted by another user.
TEST_F(SharedFolder, WhatTheKernelRefusesIsNotWritten)
{
    const kernel_setting symlinks("protected_symlinks", "1");
    const kernel_setting regular("protected_regular", "1");
    if (!symlinks.set() || !regular.set())
        GTEST_SKIP() << "fs.protected_symlinks and fs.protected_regular cannot be set here";
    const fs::path elsewhere = scratch("elsewhere");
    const fs::path precious = elsewhere / "precious.m3u";
    for (const bool to_a_file : {true, false}) {
        fs::remove(copy);
        fs::remove(precious);
        if (to_a_file)
            write_bytes(precious, older_copy);
        fs::create_symlink(precious, copy);
        ASSERT_EQ(lchown(copy.c_str(), 4242, 4242), 0);
        const run_result result = run({});
        EXPECT_EQ(result.status, 1) << to_a_file;
        EXPECT_EQ(result.err, "couldn't open file") << to_a_file;
        EXPECT_EQ(result.out, "") << to_a_file;
        EXPECT_TRUE(fs::is_symlink(copy)) << to_a_file;
        EXPECT_EQ(fs::exists(precious), to_a_file);
        if (to_a_file) {
            EXPECT_EQ(read_bytes(precious), older_copy);
        }
        EXPECT_EQ(list_tree(elsewhere), to_a_file ? std::vector<std::string>{"precious.m3u"}
                                                  : std::vector<std::string>{});
        EXPECT_EQ(temporary_files(music), std::vector<std::string>{}) << to_a_file;
    }

    fs::remove(copy);
    write_bytes(copy, older_copy);
    ASSERT_EQ(chown(copy.c_str(), 4242, 4242), 0);
    ASSERT_EQ(chmod(copy.c_str(), 0666), 0);
    const run_result result = run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "couldn't open file");
    EXPECT_EQ(read_bytes(copy), older_copy);
    EXPECT_EQ(facts_of(copy).owner, 4242U);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// A dangling link is followed where the kernel lets a plain open create
// its target: the copy appears there, and the link stays.
TEST_F(Publish, ADanglingLinkCreatesItsTarget)
{
    fs::create_directories(music / "keep");
    fs::create_symlink("keep/new.m3u", copy);
    const run_result result = run({});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::is_symlink(copy));
    EXPECT_EQ(read_bytes(music / "keep" / "new.m3u"), copy_of(3, "T"));
    EXPECT_EQ(temporary_files(music / "keep"), std::vector<std::string>{});

    // A run that fails leaves nothing there.
    fs::remove(music / "keep" / "new.m3u");
    EXPECT_EQ(run({"LISTSIFT_FAULT_WRITE=1"}).status, 1);
    EXPECT_FALSE(fs::exists(music / "keep" / "new.m3u"));
    EXPECT_EQ(temporary_files(music / "keep"), std::vector<std::string>{});
}

// The copy of a private playlist is never open to another user: its
// temporary file is the owner's alone from its creation to its rename.
TEST_F(Publish, ThePrivateCopyIsNeverReadableByOthers)
{
    write_bytes(music / "party.m3u", playlist_of(200, "T"));
    write_bytes(copy, older_copy);
    ASSERT_EQ(chmod(copy.c_str(), 0600), 0);
    const mode_t before = umask(022);
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, music.c_str(), IN_CREATE | IN_MODIFY | IN_ATTRIB), 0);
    const fs::path created = scratch("log") / "created.txt";
    const int process =
        start({"LISTSIFT_STAT_DELAY_US=2000", "LISTSIFT_CREATE_LOG=" + created.string()});
    umask(before);
    // Each change in the folder wakes the watcher, which looks at every
    // temporary file there.
    std::vector<mode_t> seen;
    int status = 0;
    while (waitpid(process, &status, WNOHANG) == 0) {
        pollfd woken{watch, POLLIN, 0};
        (void)poll(&woken, 1, 1);
        alignas(inotify_event) char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
        for (const std::string &name : temporary_files(music)) {
            struct stat st {};
            if (lstat((music / name).c_str(), &st) == 0)
                seen.push_back(st.st_mode & 07777U);
        }
    }
    close(watch);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(seen.empty()) << "no temporary file was seen";
    for (const mode_t mode : seen)
        EXPECT_EQ(mode & 077U, 0U) << std::oct << mode;
    EXPECT_EQ(facts_of(copy).mode, 0600U);
    EXPECT_EQ(read_bytes(copy), copy_of(200, "T"));
    // And at its creation, before any watcher could look.
    EXPECT_EQ(read_bytes(created), "600\n");
}

// The folder moved away and a link put in its place while the run goes
// on: the run stays with the folder it opened.
TEST_F(Publish, AFolderSwappedMidRunChangesNothing)
{
    write_bytes(music / "party.m3u", playlist_of(300, "T"));
    for (const bool interrupted : {false, true}) {
        fs::remove_all(temp.path / "moved");
        fs::create_directories(temp.path / "decoy");
        write_bytes(copy, older_copy);
        const int process = start({"LISTSIFT_STAT_DELAY_US=3000", "LISTSIFT_FAULT_THREADS=1"});
        if (!temporary_appears(process)) {
            kill(process, SIGKILL);
            (void)finish_program(process, scratch("scratch"));
            FAIL() << "no temporary file appeared";
        }
        fs::rename(music, temp.path / "moved");
        fs::create_directory_symlink("decoy", music);
        if (interrupted)
            kill(process, SIGTERM);
        const run_result result = finish_program(process, scratch("scratch"));
        const fs::path moved = temp.path / "moved";
        EXPECT_EQ(result.status, interrupted ? 128 + SIGTERM : 0);
        EXPECT_EQ(read_bytes(moved / "copy.m3u"), interrupted ? older_copy : copy_of(300, "T"));
        EXPECT_EQ(temporary_files(moved), std::vector<std::string>{});
        EXPECT_EQ(list_tree(temp.path / "decoy"), std::vector<std::string>{});
        fs::remove(music);
        fs::rename(moved, music);
    }
}

// A playlist that shrank or was written over while it was read gives no
// copy; one that only grew does.
TEST_F(Publish, APlaylistChangedWhileReadIsAReadFailure)
{
    struct change_case {
        const char *what;
        std::string rewritten;
        bool appended;
    };
    const std::string original = playlist_of(300, "T");
    std::string same_size = original;
    same_size[10] = 'X';
    const std::vector<change_case> cases = {
        {"shrank", playlist_of(2, "T"), false},
        {"written over", same_size, false},
        {"appended to", "#EXTINF:9,Late\npresent.mp3\n", true},
    };
    for (const change_case &c : cases) {
        write_bytes(music / "party.m3u", original);
        write_bytes(copy, older_copy);
        const int process = start({"LISTSIFT_STAT_DELAY_US=3000", "LISTSIFT_FAULT_THREADS=1"});
        if (!temporary_appears(process)) {
            kill(process, SIGKILL);
            (void)finish_program(process, scratch("scratch"));
            FAIL() << "no temporary file appeared";
        }
        {
            std::ofstream out(music / "party.m3u", c.appended ? std::ios::binary | std::ios::app
                                                              : std::ios::binary | std::ios::in);
            out << c.rewritten;
        }
        if (!c.appended)
            fs::resize_file(music / "party.m3u", c.rewritten.size());
        const run_result result = finish_program(process, scratch("scratch"));
        EXPECT_EQ(result.status, c.appended ? 0 : 1) << c.what;
        EXPECT_EQ(result.err, c.appended ? "" : "couldn't read file") << c.what;
        if (!c.appended)
            EXPECT_EQ(read_bytes(copy), older_copy) << c.what;
        else
            EXPECT_EQ(read_bytes(copy).substr(0, copy_of(300, "T").size()), copy_of(300, "T"));
        EXPECT_EQ(temporary_files(music), std::vector<std::string>{}) << c.what;
    }
}

// A signal that the caller ignores stays ignored: the run completes.
TEST_F(Publish, AnIgnoredSignalStaysIgnored)
{
    write_bytes(music / "party.m3u", playlist_of(300, "T"));
    write_bytes(copy, older_copy);
    (void)signal(SIGUSR1, SIG_IGN);
    const int process = start({"LISTSIFT_STAT_DELAY_US=1000", "LISTSIFT_FAULT_THREADS=1"});
    (void)signal(SIGUSR1, SIG_DFL);
    ASSERT_TRUE(temporary_appears(process));
    kill(process, SIGUSR1);
    const run_result result = finish_program(process, scratch("scratch"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Validation complete.\n");
    EXPECT_EQ(read_bytes(copy), copy_of(300, "T"));
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// A limit on file size (ulimit -f) ends the run by SIGXFSZ with the older
// copy whole.
TEST_F(Publish, AFileSizeLimitLeavesTheOlderCopy)
{
    write_bytes(music / "party.m3u", playlist_of(3000, "T"));
    write_bytes(copy, older_copy);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 16384;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int process = start({});
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    const run_result result = finish_program(process, scratch("scratch"));
    EXPECT_EQ(result.status, 128 + SIGXFSZ);
    EXPECT_EQ(read_bytes(copy), older_copy);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// A small file system of its own, mounted for one test, where the tests
// may mount.
class SmallFileSystem : public Publish {
  protected:
    fs::path mounted = temp.path / "small";

    void SetUp() override
    {
        Publish::SetUp();
        fs::create_directories(mounted);
        if (geteuid() != 0 ||
            mount("listsift-test", mounted.c_str(), "tmpfs", 0, "size=256k,nr_inodes=8") != 0)
            GTEST_SKIP() << "no small file system can be mounted here";
        is_mounted = true;
        music = mounted / "music";
        copy = music / "copy.m3u";
        fs::create_directories(music);
        write_bytes(music / "present.mp3", "media");
        write_bytes(music / "party.m3u", playlist_of(3000, "T"));
        write_bytes(copy, older_copy);
    }
    void TearDown() override
    {
        if (is_mounted)
            (void)umount2(mounted.c_str(), MNT_DETACH);
    }

    run_result run_here()
    {
        return run_program(program, {"small/music/party.m3u", "copy.m3u"}, temp.path,
                           scratch("scratch"));
    }

    // Fills the file system with files of that size until it is full.
    void fill(std::size_t each)
    {
        for (int n = 0; n < 1000; ++n) {
            const fs::path filler = mounted / ("filler" + std::to_string(n));
            const int made = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (made < 0)
                return;
            const std::string bytes(each, 'x');
            const ssize_t put = write(made, bytes.data(), bytes.size());
            close(made);
            if (put < static_cast<ssize_t>(bytes.size()))
                return;
        }
    }

    bool is_mounted = false;
};

TEST_F(SmallFileSystem, NoFreeInodeIsAFailureToOpen)
{
    fill(0);
    const run_result result = run_here();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "couldn't open file");
    EXPECT_EQ(read_bytes(copy), older_copy);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

TEST_F(SmallFileSystem, NoFreeSpaceIsAFailureToWrite)
{
    fill(std::size_t{1} << 20U);
    const run_result result = run_here();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "couldn't write file");
    EXPECT_EQ(read_bytes(copy), older_copy);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// A file bind-mounted under the save name, which no rename may replace,
// is written in place.
TEST_F(Publish, AMountedCopyIsWrittenInPlace)
{
    write_bytes(copy, older_copy);
    const fs::path source = scratch("source") / "mounted.m3u";
    write_bytes(source, older_copy);
    if (geteuid() != 0 || mount(source.c_str(), copy.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no file can be bind-mounted here";
    const run_result result = run({});
    (void)umount2(copy.c_str(), MNT_DETACH);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_bytes(source), copy_of(3, "T"));
    EXPECT_EQ(read_bytes(copy), older_copy);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const std::vector<std::string> paths =
        test_paths(argc, argv, "publish_test PROGRAM INJECTOR", 2);
    program = program_path(paths[0]);
    injector = fs::absolute(paths[1]).string();
    // The signals that dump core leave no core in the tests' folders.
    const rlimit no_core{0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
    return RUN_ALL_TESTS();
}
