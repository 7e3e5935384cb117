// A missing entry offered to --find-moved over a real library: the walk on
// the first offer, the rule, and the new path line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "moved.h"
#include "respell.h"
#include "support.h"

namespace {

void make_file(const fs::path &file)
{
    fs::create_directories(file.parent_path());
    write_bytes(file, "stand-in");
}

// Folds a moved_outcome into one string so each case is checked with a single EXPECT_EQ. The
// missing kind breaks out of the switch, so it and any kind not listed read "missing".
std::string outcome(moved_finder &finder, const std::string &line)
{
    const moved_outcome found = find_moved(finder, line);
    switch (found.kind) {
    case moved_kind::moved:
        return "moved: " + found.path_line;
    case moved_kind::ambiguous:
        // The count of library files that matched. "X/Album/01.mp3" meets both A/Album/01.mp3 and
        // B/Album/01.mp3, giving "ambiguous: 2".
        return "ambiguous: " + std::to_string(found.files);
    case moved_kind::check_failed:
        return "check failed";
    case moved_kind::missing:
        break;
    }
    return "missing";
}

const std::string cafe = "Caf\xC3\xA9";
const std::string ete = "\xC3\x89t\xC3\xA9";

class FindMoved : public testing::Test {
  protected:
    temp_folder temp;
    // lib and lists are siblings under the temp folder, so a relative answer written for a
    // playlist in lists starts with "../lib".
    fs::path lib = temp.path / "lib";
    fs::path lists = temp.path / "lists";

    // Five files in all, which is the count the first walk must index. Sticky Fingers/06.mp3
    // shares only its file name with "Old/Dead Album/06.mp3", and that line must stay missing. The
    // two Album/01.mp3 files make the ambiguous case.
    void SetUp() override
    {
        make_file(lib / "Beatles" / "Abbey Road (1969)" / "06 Come Together.mp3");
        make_file(lib / "Stones" / "Sticky Fingers" / "06.mp3");
        make_file(lib / "A" / "Album" / "01.mp3");
        make_file(lib / "B" / "Album" / "01.mp3");
        make_file(lib / fs::u8path(cafe) / fs::u8path(ete + ".mp3"));
        fs::create_directories(lists);
    }

    moved_finder finder(text_encoding encoding)
    {
        // The finder is only built here: the index stays empty and the library is not walked until
        // find_moved gets its first line.
        return make_moved_finder({lib.native()}, lists.native(), encoding);
    }
};

TEST_F(FindMoved, WalksOnTheFirstOfferOnly)
{
    moved_finder found = finder(text_encoding::bytes);
    EXPECT_FALSE(found.walked);
    EXPECT_EQ(file_count(found.index), 0U);
    EXPECT_EQ(outcome(found, "Old/Dead Album/06.mp3"), "missing");
    EXPECT_TRUE(found.walked);
    EXPECT_EQ(file_count(found.index), 5U);
    make_file(lib / "Late" / "Album" / "06.mp3"); // after the walk: not seen
    // The late file shares its folder and file name with this line, yet the answer stays missing,
    // because the index from the first walk is reused rather than rebuilt.
    EXPECT_EQ(outcome(found, "Old/Album/06.mp3"), "missing");
}

TEST_F(FindMoved, EachFormOfTheOldLine)
{
    // A line that starts at the root is answered with the library's absolute spelling, and a file:
    // URI line is answered with file_uri_of of that same spelling.
    const std::string absolute = platform::absolute_spelling(lib.native()) +
                                 "/Beatles/Abbey Road (1969)/06 Come Together.mp3";
    struct moved_case {
        std::string line;
        text_encoding encoding;
        std::string expected;
    };
    // The answer keeps the old line's form: slashes or backslashes, relative, absolute or URI. The
    // seventh line spells its names with other bytes than the library. It still matches under
    // text_encoding::bytes, and its answer keeps the line's own bytes.
    const std::vector<moved_case> cases = {
        {"../old/Beatles/Abbey Road/06 Come Together.mp3", text_encoding::bytes,
         "moved: ../lib/Beatles/Abbey Road (1969)/06 Come Together.mp3"},
        {"..\\old\\Beatles\\Abbey Road\\06 Come Together.mp3", text_encoding::bytes,
         "moved: ..\\lib\\Beatles\\Abbey Road (1969)\\06 Come Together.mp3"},
        {"/gone/Beatles/Abbey Road/06 Come Together.mp3", text_encoding::bytes,
         "moved: " + absolute},
        {"file:///gone/Beatles/Abbey%20Road/06%20Come%20Together.mp3", text_encoding::utf16le,
         "moved: " + file_uri_of(absolute)},
        {"Old/Dead Album/06.mp3", text_encoding::bytes, "missing"},
        {"X/Album/01.mp3", text_encoding::bytes, "ambiguous: 2"},
        {"Old\\Caf\xE9\\\xC9t\xE9.mp3", text_encoding::bytes,
         "moved: ..\\lib\\Caf\xE9\\\xC9t\xE9.mp3"},
        {"Old/" + cafe + "/" + ete + ".mp3", text_encoding::utf16le,
         "moved: ../lib/" + cafe + "/" + ete + ".mp3"},
    };
    for (const moved_case &c : cases) {
        // A fresh finder per case, since the encoding is fixed when the finder is made and its
        // index is filled only once.
        moved_finder found = finder(c.encoding);
        EXPECT_EQ(outcome(found, c.line), c.expected) << c.line;
    }
}

#ifndef _WIN32
TEST_F(FindMoved, ThroughALinkedPlaylistFolderTheResolvedPathIsWritten)
{
    fs::create_directories(temp.path / "deep" / "lists");
    fs::create_directory_symlink(temp.path / "deep" / "lists", temp.path / "linked");
    // The playlist folder is a link to deep/lists. The answer is worked out from the resolved
    // folder, so it climbs two levels ("../../lib") where the link's own place would need one.
    moved_finder found =
        make_moved_finder({lib.native()}, (temp.path / "linked").native(), text_encoding::bytes);
    EXPECT_EQ(outcome(found, "old/Abbey Road/06 Come Together.mp3"),
              "moved: ../../lib/Beatles/Abbey Road (1969)/06 Come Together.mp3");
}

TEST_F(FindMoved, ALinkedFolderOfTheLibraryIsFollowedAndWrittenAsGiven)
{
    fs::create_directory_symlink(lib, temp.path / "music");
    // The library is given through a link named music. The walk follows it, and the answer keeps
    // "music" as given rather than the link's target "lib".
    moved_finder found =
        make_moved_finder({(temp.path / "music").native()}, lists.native(), text_encoding::bytes);
    EXPECT_EQ(outcome(found, "old/Abbey Road/06 Come Together.mp3"),
              "moved: ../music/Beatles/Abbey Road (1969)/06 Come Together.mp3");
}

TEST_F(FindMoved, ANameThatIsNotUtf8StaysDroppedInUtf16)
{
    // This file name is raw bytes that are not UTF-8. Read as bytes, the line finds it. Read as
    // UTF-16, the same line stays missing.
    make_file(lib / "Latin" / "Caf\xE9 Noir.mp3");
    moved_finder eight_bit = finder(text_encoding::bytes);
    EXPECT_EQ(outcome(eight_bit, "Old/Latin/Caf\xE9 Noir.mp3"),
              "moved: ../lib/Latin/Caf\xE9 Noir.mp3");
    moved_finder utf16 = finder(text_encoding::utf16le);
    EXPECT_EQ(outcome(utf16, "Old/Latin/Caf\xE9 Noir.mp3"), "missing");
}
#endif

} // namespace
