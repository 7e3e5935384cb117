// Walking real folder trees made by the test into the index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "library_index.h"
#include "platform/walk.h"
#include "support.h"

namespace {

using platform::native_string;

// Builds folder trees under a temporary folder and checks what platform::walk_libraries puts into
// a library_index. The tests cover which files are found, which folders are left out, how roots,
// links and hard links are recorded, and that every thread tuning yields the same index. Helpers
// turn the index into sorted "ROOT: PATH" strings, so results compare without depending on walk
// order. Tests outside Windows add symlinks, FIFOs, unreadable folders and path spelling, and
// WalkFaults skips unless the fault library is loaded.
native_string native(const fs::path &path)
{
    return path.native();
}

void make_file(const fs::path &file)
{
    // Missing parent folders are made first, so one call creates a file at any depth; the walk
    // does not look at the contents.
    fs::create_directories(file.parent_path());
    write_bytes(file, "stand-in");
}

// "ROOT: PATH" for each file, with " (link)" for a link, sorted.
std::vector<std::string> indexed(const library_index &index)
{
    std::vector<std::string> files;
    // File ids run from 0 to file_count - 1.
    for (std::uint32_t file = 0; file < file_count(index); ++file)
        files.push_back(std::to_string(root_of(index, file)) + ": " + path_below_root(index, file) +
                        (is_link(index, file) ? " (link)" : ""));
    // Sorting removes the order in which the walk added files from the comparison.
    std::sort(files.begin(), files.end());
    return files;
}

class Walk : public testing::Test {
  protected:
    temp_folder temp;
    // This member is declared after temp, so temp's path already exists when it is initialized.
    fs::path lib = temp.path / "lib";

    // Files to find, and the folders the walk leaves out.
    void make_common_tree()
    {
        make_file(lib / "A" / "Album" / "01 Song.mp3");
        make_file(lib / "A" / "Album" / "02 Other.flac");
        make_file(lib / "A" / "top.mp3");
        make_file(lib / ".hidden" / "x.mp3");
        make_file(lib / "A" / ".cache" / "x.mp3");
        make_file(lib / "#recycle" / "x.mp3");
        make_file(lib / "@Recycle" / "x.mp3");
        make_file(lib / "@eaDir" / "x.mp3");
        make_file(lib / "#snapshot" / "x.mp3");
        make_file(lib / "@Recently-Snapshot" / "x.mp3");
        make_file(lib / "$RECYCLE.BIN" / "S-1-5" / "x.mp3");
        make_file(lib / "System Volume Information" / "x.mp3");
        make_file(lib / "LOST+FOUND" / "x.mp3");
        make_file(lib / "recycled" / "kept.mp3"); // only the exact names are left out
        make_file(lib / "A" / ".dotfile.mp3");    // a file's dot hides nothing
        // An empty folder adds nothing to the index.
        fs::create_directories(lib / "Empty");
    }
};

TEST_F(Walk, CountsFilesAndLeavesOutHiddenAndSystemFolders)
{
    make_common_tree();
    library_index index;
    ASSERT_EQ(platform::walk_libraries({native(lib)}, index), platform::walk_outcome::walked);
    EXPECT_EQ(indexed(index),
              (std::vector<std::string>{"0: A/.dotfile.mp3", "0: A/Album/01 Song.mp3",
                                        "0: A/Album/02 Other.flac", "0: A/top.mp3",
                                        "0: recycled/kept.mp3"}));
    // The root is recorded in its absolute spelling, not as passed.
    EXPECT_EQ(index.roots, (std::vector<std::string>{platform::absolute_spelling(native(lib))}));
    EXPECT_TRUE(index.finished);
}

TEST_F(Walk, TheSameIndexWithOrWithoutThreads)
{
    make_common_tree();
    // 40 albums spread over 7 artists with 5 tracks each make 200 files; with the 5 kept files of
    // the common tree that is 205.
    for (int album = 0; album < 40; ++album) {
        const fs::path folder =
            lib / ("Artist " + std::to_string(album % 7)) / ("Album " + std::to_string(album));
        for (int track = 0; track < 5; ++track)
            make_file(folder / (std::to_string(track) + ".mp3"));
    }
    fs::path deep = lib / "Deep";
    for (int depth = 0; depth < 12; ++depth) {
        deep /= "d" + std::to_string(depth);
        make_file(deep / "y.mp3");
    }
    make_file(temp.path / "other" / "B" / "z.mp3");
    // "Artist 3" lies inside lib, so its files are indexed a second time under root 1.
    const std::vector<native_string> libraries{native(lib), native(lib / "Artist 3"),
                                               native(temp.path / "other")};
    library_index alone;
    // The run with zero threads is the baseline that each tuning below is compared against.
    ASSERT_EQ(platform::walk_libraries(libraries, alone, {0, 1, 1}),
              platform::walk_outcome::walked);
    // The count is 205 from lib, 12 from the deep chain, 30 from Artist 3 (albums 3, 10, 17, 24,
    // 31 and 38, 5 tracks each) and 1 from other.
    EXPECT_EQ(file_count(alone), 205U + 12U + 30U + 1U);
    // Few reads ahead, one per folder at a time, and many: the reads finish
    // in other orders, the index is the same.
    const platform::walk_tuning tunings[] = {{4, 16, 1}, {2, 1, 1}, {3, 5, 3}, {32, 256, 2}};
    for (const platform::walk_tuning &tuning : tunings) {
        SCOPED_TRACE(std::to_string(tuning.threads) + " threads, " +
                     std::to_string(tuning.in_flight) + " ahead, " +
                     std::to_string(tuning.per_folder) + " a folder");
        library_index threaded;
        ASSERT_EQ(platform::walk_libraries(libraries, threaded, tuning),
                  platform::walk_outcome::walked);
        // Equal arenas mean equal stored names in the same order, not just the same set of files.
        EXPECT_EQ(alone.arena, threaded.arena);
        ASSERT_EQ(file_count(alone), file_count(threaded));
        for (std::uint32_t file = 0; file < file_count(alone); ++file)
            EXPECT_EQ(full_path_of(alone, file), full_path_of(threaded, file));
    }
}

TEST_F(Walk, AFolderNamedThatDoesNotExistHoldsNothing)
{
    library_index index;
    // A library folder that does not exist still gives walked, with no files, rather than failed.
    EXPECT_EQ(platform::walk_libraries({native(temp.path / "none")}, index),
              platform::walk_outcome::walked);
    EXPECT_EQ(file_count(index), 0U);
}

TEST_F(Walk, TheRecycleBinsOldAlbumDoesNotCompete)
{
    make_file(lib / "#recycle" / "Beatles" / "Abbey Road" / "06 Come Together.mp3");
    make_file(lib / "Beatles" / "Abbey Road (1969)" / "06 Come Together.mp3");
    library_index index;
    ASSERT_EQ(platform::walk_libraries({native(lib)}, index), platform::walk_outcome::walked);
    // The recycled copy sits in a folder named exactly like the entry's album, so the pick is
    // right only if the walk left that copy out.
    const entry_names names = names_of_entry("Music/Beatles/Abbey Road/06 Come Together.mp3");
    const choice picked = choose_file(index, names, matching_files(index, names));
    ASSERT_EQ(picked.kind, choice_kind::chosen);
    EXPECT_EQ(path_below_root(index, picked.file),
              "Beatles/Abbey Road (1969)/06 Come Together.mp3");
}

#ifndef _WIN32
// After a failure this returns 0, which is also a valid id, so checks that follow it mean nothing.
std::uint32_t file_at(const library_index &index, std::uint32_t root, const std::string &below)
{
    for (std::uint32_t file = 0; file < file_count(index); ++file)
        if (root_of(index, file) == root && path_below_root(index, file) == below)
            return file;
    ADD_FAILURE() << "not indexed: " << below;
    return 0;
}

bool same_identity(const library_index &index, std::uint32_t one, std::uint32_t other)
{
    const library_identity a = identity_of(index, one);
    const library_identity b = identity_of(index, other);
    // Two ids with the same device and index are the same file on disk, whatever paths reach it.
    return a.device == b.device && a.index == b.index;
}

TEST_F(Walk, LinksHardLinksAndNestedLibraries)
{
    make_file(lib / "A" / "Album" / "01 Song.mp3");
    // The link target is relative, so it resolves against the link's own folder.
    fs::create_symlink("01 Song.mp3", lib / "A" / "Album" / "link.mp3");
    fs::create_symlink("nowhere.mp3", lib / "A" / "Album" / "dangling.mp3");
    fs::create_hard_link(lib / "A" / "Album" / "01 Song.mp3", lib / "A" / "hard.mp3");
    fs::create_directory_symlink("Album", lib / "A" / "FolderLink");
    make_file(temp.path / "elsewhere" / "far.mp3");
    fs::create_directory_symlink(temp.path / "elsewhere", temp.path / "linked-lib");
    ASSERT_EQ(mkfifo((lib / "A" / "fifo.mp3").c_str(), 0600), 0);
    library_index index;
    ASSERT_EQ(platform::walk_libraries(
                  {native(lib), native(lib / "A"), native(temp.path / "linked-lib")}, index),
              platform::walk_outcome::walked);
    // The dangling link, the FIFO and the contents of FolderLink are absent: only the folder link
    // given as a root is followed.
    EXPECT_EQ(indexed(index),
              (std::vector<std::string>{"0: A/Album/01 Song.mp3", "0: A/Album/link.mp3 (link)",
                                        "0: A/hard.mp3", "1: Album/01 Song.mp3",
                                        "1: Album/link.mp3 (link)", "1: hard.mp3", "2: far.mp3"}));
    const std::uint32_t direct = file_at(index, 0, "A/Album/01 Song.mp3");
    EXPECT_TRUE(same_identity(index, direct, file_at(index, 0, "A/Album/link.mp3")));
    EXPECT_TRUE(same_identity(index, direct, file_at(index, 0, "A/hard.mp3")));
    EXPECT_TRUE(same_identity(index, direct, file_at(index, 1, "Album/01 Song.mp3")));
    EXPECT_FALSE(same_identity(index, direct, file_at(index, 2, "far.mp3")));
    // The linked root keeps the spelling it was given and is not resolved to its target.
    EXPECT_EQ(index.roots[2], (temp.path / "linked-lib").string());

    // One file by five paths: one choice, by its best path.
    const entry_names names = names_of_entry("Old/Album/01 Song.mp3");
    const choice picked = choose_file(index, names, matching_files(index, names));
    ASSERT_EQ(picked.kind, choice_kind::chosen);
    EXPECT_EQ(full_path_of(index, picked.file), (lib / "A" / "Album" / "01 Song.mp3").string());
}

TEST_F(Walk, AFolderNotReadableForPermissionIsSkipped)
{
    make_file(lib / "Open" / "y.mp3");
    make_file(lib / "Locked" / "x.mp3");
    // Permissions are restored right after the child ends, before any assertion can return early.
    fs::permissions(lib / "Locked", fs::perms::none);
    // Permissions bind root only in part: the walk runs as nobody.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit and a distinct code per step, so the parent can tell which step
    // failed without the child running the parent's exit handlers.
    if (child == 0) {
        // The group is dropped before the user, because after setuid the process may no longer
        // change its group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        library_index index;
        if (platform::walk_libraries({native(lib)}, index) != platform::walk_outcome::walked)
            _exit(4);
        _exit(indexed(index) == std::vector<std::string>{"0: Open/y.mp3"} ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    fs::permissions(lib / "Locked", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WalkSpelling, AbsoluteWithoutResolvingLinks)
{
    const std::string current = fs::current_path().string();
    // Dots, repeated slashes and the trailing slash are collapsed.
    EXPECT_EQ(platform::absolute_spelling("/a/./b//c/"), "/a/b/c");
    // ".." is kept, since removing it would mean resolving the folder before it, which may be a
    // link.
    EXPECT_EQ(platform::absolute_spelling("/a/../b"), "/a/../b");
    EXPECT_EQ(platform::absolute_spelling("music/./x"), current + "/music/x");
    EXPECT_EQ(platform::absolute_spelling("/"), "/");
}
#endif

} // namespace

#ifndef _WIN32
namespace {

// Run with the fault library loaded (LD_PRELOAD): a lookup of a name that
// holds "server-down" fails with EIO, always or the first time only.
class WalkFaults : public testing::Test {
  protected:
    temp_folder temp;
    fs::path lib = temp.path / "lib";

    void SetUp() override
    {
        // The variable is the sign that the fault library is loaded; without it the faults never
        // occur.
        if (std::getenv("LISTSIFT_FAULT_NAME") == nullptr)
            GTEST_SKIP() << "needs the fault library";
        make_file(lib / "A" / "x.mp3");
        fs::create_directories(lib / "B");
        // The link's name holds "server-down", so resolving it is the lookup that fails.
        fs::create_symlink("../A/x.mp3", lib / "B" / "server-down.mp3");
    }
};

TEST_F(WalkFaults, AServerThatDoesNotAnswerFailsTheWalk)
{
    library_index index;
    // Both tests use the same tree and expect opposite outcomes, so each passes only under the
    // fault mode it runs with.
    EXPECT_EQ(platform::walk_libraries({lib.native()}, index), platform::walk_outcome::failed);
}

TEST_F(WalkFaults, AServerThatAnswersTheSecondTimeIsRead)
{
    library_index index;
    ASSERT_EQ(platform::walk_libraries({lib.native()}, index), platform::walk_outcome::walked);
    // After the retry the link is indexed like any other link.
    EXPECT_EQ(indexed(index),
              (std::vector<std::string>{"0: A/x.mp3", "0: B/server-down.mp3 (link)"}));
}

} // namespace
#endif
