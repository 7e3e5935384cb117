// The moved-file rule over an index filled by hand: which file an entry's
// missing path went to, if any.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "library_index.h"
#include "support.h"

namespace {

// A file to put in a hand-built index: a default identity (index 0) asks make_index to assign a
// fresh one, and link marks a path reached through a link.
struct library_file {
    std::string path; // below the library's folder
    library_identity identity;
    bool link;
};

// Files without an identity of their own get one each.
library_index make_index(const std::vector<library_file> &files, const std::string &root = "/lib")
{
    // Each path's folders are created on demand below the root, and the file is added to its
    // deepest folder.
    library_index index;
    const std::uint32_t top = add_library(index, root);
    // Maps each folder prefix, with its trailing slash, to its id, so files in one folder share
    // it: "A/B/x.mp3" and "A/z.mp3" both reuse "A/".
    std::map<std::string, std::uint32_t> folders;
    // Assigned indexes start at 1000, clear of the small ones the cases give by hand such as {1,
    // 5}, so a file without an identity never merges with one that has one.
    std::uint64_t next_index = 1000;
    for (const library_file &file : files) {
        std::uint32_t folder = top;
        std::string so_far;
        std::size_t start = 0;
        // Each pass consumes one segment up to a slash; once no slash remains, start points past
        // the last one. For "A/B/x.mp3" the passes add "A/" and "A/B/", leaving the file name
        // "x.mp3".
        for (std::size_t slash = file.path.find('/'); slash != std::string::npos;
             start = slash + 1, slash = file.path.find('/', start)) {
            so_far += file.path.substr(start, slash - start) + "/";
            const auto known = folders.find(so_far);
            // A new folder is added under the previous one, so folder ends as the file's parent,
            // or stays the root when the path holds no slash.
            if (known != folders.end())
                folder = known->second;
            else
                folder = folders[so_far] =
                    add_folder(index, folder, file.path.substr(start, slash - start));
        }
        // Each file without an identity gets its own {1, next_index}, so no two such files count
        // as one.
        const library_identity identity =
            file.identity.index != 0 ? file.identity : library_identity{1, next_index++};
        add_file(index, folder, file.path.substr(start), identity, file.link);
    }
    // Every file is added before finish_index, and all queries below run on the finished index.
    finish_index(index);
    return index;
}

// "moved: PATH", "ambiguous: N" or "none".
std::string outcome(const library_index &index, const std::string &line)
{
    // The same steps the rule takes per entry: names from the line, the files matching them, then
    // one choice among those files.
    const entry_names names = names_of_entry(line);
    const choice picked = choose_file(index, names, matching_files(index, names));
    switch (picked.kind) {
    case choice_kind::chosen:
        // A chosen file is reported by its full path, which starts with the root given to
        // make_index, "/lib".
        return "moved: " + full_path_of(index, picked.file);
    case choice_kind::ambiguous:
        return "ambiguous: " + std::to_string(picked.tied);
    // none leaves the switch and reaches the shared return.
    case choice_kind::none:
        break;
    }
    return "none";
}

// One rule case: the library's files below /lib, a playlist line, and the string outcome must
// return for it.
struct choice_case {
    const char *description;
    std::vector<library_file> files;
    std::string line;
    std::string expected;
};

// The same word in composed and decomposed form; the NFD case matches an NFC line to an NFD folder
// and expects the disk's NFD bytes in the written path.
const std::string nfc_cafe = "Caf\xC3\xA9";  // é composed
const std::string nfd_cafe = "Cafe\xCC\x81"; // e and a combining acute

class Choosing : public testing::TestWithParam<choice_case> {};

TEST_P(Choosing, PicksTheFileOrNone)
{
    // Each case builds its own index, so no state passes from one case to the next.
    const choice_case &c = GetParam();
    EXPECT_EQ(outcome(make_index(c.files), c.line), c.expected);
}

// Taken together, the cases show the rule's order. A name that says no more than a number needs an
// agreeing folder, and folders whose words agree in order outrank the score. The score counts
// every equal position, and an exact name beats one equal only when folded. A file counts once
// however many of its paths are listed, ranked by its best path and then its shortest. A remaining
// tie is reported with its count.
INSTANTIATE_TEST_SUITE_P(
    Rule, Choosing,
    testing::Values(
        choice_case{"deleted album's number-only name stays dropped",
                    {{"Stones/Sticky Fingers/06.mp3", {}, false}},
                    "Music/Dead Album/06.mp3",
                    "none"},
        choice_case{"Track and a number says no more than a number",
                    {{"Stones/Sticky Fingers/Track 06.wma", {}, false}},
                    "Music/Dead Album/Track 06.wma",
                    "none"},
        choice_case{"the only file with a name of words moves on its own",
                    {{"Sorted/B/Come Together.mp3", {}, false}},
                    "Music/Old/Come Together.mp3",
                    "moved: /lib/Sorted/B/Come Together.mp3"},
        choice_case{"two files whose names are words but neither folder agrees: none",
                    {{"A/X/Come Together.mp3", {}, false}, {"B/Y/Come Together.mp3", {}, false}},
                    "Music/Old/Come Together.mp3",
                    "none"},
        choice_case{"a tie between agreeing folders is ambiguous",
                    {{"A/Abbey Road/01.mp3", {}, false},
                     {"B/Abbey Road/01.mp3", {}, false},
                     {"C/Let It Be/01.mp3", {}, false}},
                    "Beatles/Abbey Road/01.mp3",
                    "ambiguous: 2"},
        choice_case{"the score breaks the tie",
                    {{"The Beatles/Abbey Road/01.mp3", {}, false},
                     {"Beatles/Abbey Road/01.mp3", {}, false}},
                    "Music/Beatles/Abbey Road/01.mp3",
                    "moved: /lib/Beatles/Abbey Road/01.mp3"},
        choice_case{
            "every equal position scores, not only an unbroken run",
            {{"Jazz/Z/Abbey Road/01.mp3", {}, false}, {"Rock/Y/Abbey Road/01.mp3", {}, false}},
            "Rock/X/Abbey Road/01.mp3",
            "moved: /lib/Rock/Y/Abbey Road/01.mp3"},
        choice_case{"a renamed album folder is found by its words",
                    {{"Stones/Sticky Fingers/06.mp3", {}, false},
                     {"Beatles/Abbey Road (1969)/06.mp3", {}, false}},
                    "Music/Beatles/Abbey Road/06.mp3",
                    "moved: /lib/Beatles/Abbey Road (1969)/06.mp3"},
        choice_case{"the shorter folder's words inside the entry's",
                    {{"Beatles/Abbey Road/06.mp3", {}, false}},
                    "Music/The Beatles - Abbey Road [Remaster]/06.mp3",
                    "moved: /lib/Beatles/Abbey Road/06.mp3"},
        choice_case{"words out of order do not agree",
                    {{"X/Road Abbey/06.mp3", {}, false}},
                    "Music/Abbey Road/06.mp3",
                    "none"},
        choice_case{"agreeing folders beat a higher score",
                    {{"Beatles/Let It Be/Come Together.mp3", {}, false},
                     {"Misc/Abbey Road (Remaster)/Come Together.mp3", {}, false}},
                    "Beatles/Abbey Road/Come Together.mp3",
                    "moved: /lib/Misc/Abbey Road (Remaster)/Come Together.mp3"},
        choice_case{"exact name before folded name",
                    {{"A/Album/song.mp3", {}, false}, {"B/Album/Song.mp3", {}, false}},
                    "X/Album/Song.mp3",
                    "moved: /lib/B/Album/Song.mp3"},
        choice_case{"a lowercased library",
                    {{"beatles/abbey road/06 come together.mp3", {}, false},
                     {"stones/sticky fingers/06 brown sugar.mp3", {}, false}},
                    "D:\\Music\\Beatles\\Abbey Road\\06 Come Together.MP3",
                    "moved: /lib/beatles/abbey road/06 come together.mp3"},
        choice_case{"a Mac copy in NFD",
                    {{"Artist/" + nfd_cafe + "/01.mp3", {}, false}},
                    "Old/" + nfc_cafe + "/01.mp3",
                    "moved: /lib/Artist/" + nfd_cafe + "/01.mp3"},
        choice_case{"a file reached through a link and directly counts once, by its plain path",
                    {{"Album/06.mp3", {1, 5}, false}, {"Shortcuts/Album/06.mp3", {1, 5}, true}},
                    "Old/Album/06.mp3",
                    "moved: /lib/Album/06.mp3"},
        choice_case{"a file's best path decides its rank and is written",
                    {{"Album/06.mp3", {1, 7}, false}, {"Best/Album/06.mp3", {1, 7}, false}},
                    "Best/Album/06.mp3",
                    "moved: /lib/Best/Album/06.mp3"},
        choice_case{"between two equal paths of one file the shorter wins",
                    {{"Long Name/Album/06.mp3", {1, 8}, false}, {"L/Album/06.mp3", {1, 8}, false}},
                    "Old/Album/06.mp3",
                    "moved: /lib/L/Album/06.mp3"},
        choice_case{"the same path on another device is another file",
                    {{"A/Album/06.mp3", {1, 9}, false}, {"B/Album/06.mp3", {2, 9}, false}},
                    "Old/Album/06.mp3",
                    "ambiguous: 2"},
        choice_case{"a Latin-1 name on disk matches the line as written",
                    {{"Album/Caf\xE9.mp3", {}, false}},
                    "Old\\Album\\Caf\xE9.mp3",
                    "moved: /lib/Album/Caf\xE9.mp3"},
        choice_case{"a Windows-1252 line matches the UTF-8 name",
                    {{"Other/" + nfc_cafe + ".mp3", {}, false}},
                    "Old\\Album\\Caf\xE9.mp3",
                    "moved: /lib/Other/" + nfc_cafe + ".mp3"},
        choice_case{"a literal %20 on disk matches the line as written",
                    {{"Album/Come%20Together.mp3", {}, false}},
                    "Old/Album/Come%20Together.mp3",
                    "moved: /lib/Album/Come%20Together.mp3"},
        choice_case{"escapes decoded to find the name",
                    {{"Beatles/Abbey Road/06.mp3", {}, false}},
                    "file:///home/me/Abbey%20Road/06.mp3",
                    "moved: /lib/Beatles/Abbey Road/06.mp3"},
        choice_case{"an entry without a folder takes the single best",
                    {{"Any/06.mp3", {}, false}},
                    "06.mp3",
                    "moved: /lib/Any/06.mp3"},
        choice_case{"an entry without a folder and a tie",
                    {{"Any/06.mp3", {}, false}, {"Other/06.mp3", {}, false}},
                    "./06.mp3",
                    "ambiguous: 2"},
        choice_case{"the library's own folder does not count as the file's folder",
                    {{"06.mp3", {}, false}},
                    "Abbey Road/06.mp3",
                    "none"},
        choice_case{"no file of that name", {{"Album/07.mp3", {}, false}}, "Album/06.mp3", "none"},
        choice_case{"blanks around the line are not part of the name",
                    {{"Album/Song.mp3", {}, false}},
                    "  Old/Album/Song.mp3\t",
                    "moved: /lib/Album/Song.mp3"}),
    [](const testing::TestParamInfo<choice_case> &info) {
        // gtest names each instance through this lambda, from the case's description.
        return case_name(info.param.description);
    });

// Only what make_index was given exists for the rule, so with one candidate the renamed album is
// chosen.
TEST(Choosing, TheRecycleBinsOldAlbumIsNotInTheIndexSoTheNewOneIsTheOnlyMatch)
{
    // The walk leaves recycle bins out; what the index holds decides.
    const library_index index = make_index({{"Beatles/Abbey Road (1969)/06.mp3", {}, false}});
    EXPECT_EQ(outcome(index, "Beatles/Abbey Road/06.mp3"),
              "moved: /lib/Beatles/Abbey Road (1969)/06.mp3");
}

// as_read is the file name after decoding, as_written the name as the line spells it, and folders
// the decoded folder names in order.
struct names_case {
    std::string line;
    std::string as_read;
    std::string as_written;
    std::vector<std::string> folders;
};

TEST(EntryNames, AsReadAndAsWritten)
{
    // The rows show what names_of_entry drops and keeps. A drive letter, a file URI's host, and
    // empty, "." and ".." segments leave folders. %-escapes are decoded in folders and as_read but
    // kept in as_written. A trailing blank stays in as_written only. A byte that is not UTF-8 is
    // read as Windows-1252 into UTF-8 in as_read and folders, and kept raw in as_written.
    const std::vector<names_case> cases = {
        {"Music/Album/06.mp3", "06.mp3", "06.mp3", {"Music", "Album"}},
        {"C:\\Music\\A%20B\\x%41.mp3", "xA.mp3", "x%41.mp3", {"Music", "A B"}},
        {" ../a/./b//c.mp3 ", "c.mp3", "c.mp3 ", {"a", "b"}},
        {"file://server/share/A/x.mp3", "x.mp3", "x.mp3", {"share", "A"}},
        {"FILE:///C:/A/x.mp3", "x.mp3", "x.mp3", {"A"}},
        {"Caf\xE9/\x80.mp3", "\xE2\x82\xAC.mp3", "\x80.mp3", {nfc_cafe}},
        {"bare.mp3", "bare.mp3", "bare.mp3", {}},
    };
    for (const names_case &c : cases) {
        const entry_names names = names_of_entry(c.line);
        EXPECT_EQ(names.as_read, c.as_read) << c.line;
        EXPECT_EQ(names.as_written, c.as_written) << c.line;
        EXPECT_EQ(names.folders, c.folders) << c.line;
    }
}

TEST(EntryNames, SaysMoreThanANumber)
{
    // Digits and separators, alone or beside "Track", count as only a number; "TRACK_06",
    // "track06", a word such as "Intro" and the bare ".mp3" say more.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"06.mp3", false},        {"Track 06.wma", false}, {"TRACK_06.mp3", true},
        {"06 - 07.flac", false},  {"06 Intro.mp3", true},  {"track06.mp3", true},
        {".mp3", true},           {"06", false},           {nfc_cafe + " 1.mp3", true},
        {"01. Track.ogg", false},
    };
    for (const auto &[name, more] : cases)
        EXPECT_EQ(says_more_than_a_number(name), more) << name;
}

TEST(LibraryIndex, HoldsEachFolderOnceAndTheFilesByName)
{
    const library_index index =
        make_index({{"A/B/x.mp3", {}, false}, {"A/B/y.mp3", {}, false}, {"A/z.mp3", {}, true}});
    EXPECT_EQ(index.folders.size(), 3U); // the library, A and A/B
    // The arena holds each folder's and file's name once, back to back with no separator, in the
    // order they were added; A is stored once though two paths pass through it.
    EXPECT_EQ(index.arena, "ABx.mp3y.mp3z.mp3");
    EXPECT_EQ(file_count(index), 3U);
    std::vector<std::string> paths;
    // Files are numbered 0 to file_count - 1; their order is not checked, so the paths are sorted
    // before comparing.
    for (std::uint32_t file = 0; file < file_count(index); ++file)
        paths.push_back(path_below_root(index, file) + (is_link(index, file) ? " (link)" : ""));
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"A/B/x.mp3", "A/B/y.mp3", "A/z.mp3 (link)"}));
    // The test fails if the per-file record grows past 24 bytes.
    EXPECT_LE(sizeof(library_index::file_record), 24U);
}

} // namespace
