// The new path line for a moved file: its form, separators and encoding
// follow the old line and the playlist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "respell.h"
#include "support.h"

namespace {

// Café in UTF-8, its é two bytes; the lone byte \xE9 in other cases is é in Windows-1252.
const std::string cafe = "Caf\xC3\xA9"; // UTF-8

// One line to respell: the old path line, the playlist's encoding and where the file now is.
struct respell_case {
    const char *description;
    std::string old_line;
    text_encoding encoding;
    new_location where;
    std::string expected; // "(dropped)" where the line cannot be written
};

// in_lib and through_link differ only in the flag: with it set, the second path, relative as the
// line was written, is used; without it, the third, relative between resolved folders, as the
// first two cases show.
const new_location in_lib{"/lib/A/06 Song.mp3", "../lib/A/06 Song.mp3",
                          "../../real/lib/A/06 Song.mp3", true};
const new_location through_link{"/lib/A/06 Song.mp3", "../lib/A/06 Song.mp3",
                                "../../real/lib/A/06 Song.mp3", false};

class Respelling : public testing::TestWithParam<respell_case> {};

// new_path_line reports through its result whether the line could be written, and a false result
// is compared as "(dropped)".
TEST_P(Respelling, WritesTheLine)
{
    const respell_case &c = GetParam();
    std::string line;
    const bool written = new_path_line(c.old_line, c.where, c.encoding, line);
    EXPECT_EQ(written ? line : "(dropped)", c.expected);
}

// The old line picks the form and separators: backslashes in a relative or drive line give
// backslashes, leading spaces are not kept, a POSIX absolute path stays slashed even after a drive
// line, and FILE: comes out as a lowercase file: URI with %-escapes. Where both relative paths are
// empty, the absolute one is written. Under bytes, a Windows-1252 line gets Windows-1252 if the
// path fits, e.g. "€ Été" becomes \x80 \xC9t\xE9, else UTF-8. In UTF-16 a plain path that is not
// UTF-8 drops the entry, while a URI keeps such bytes as escapes.
INSTANTIATE_TEST_SUITE_P(
    Lines, Respelling,
    testing::Values(
        respell_case{"relative as written where it names the file", "Old/06 Song.mp3",
                     text_encoding::bytes, in_lib, "../lib/A/06 Song.mp3"},
        respell_case{"relative between resolved folders where the written one does not",
                     "Old/06 Song.mp3", text_encoding::bytes, through_link,
                     "../../real/lib/A/06 Song.mp3"},
        respell_case{"relative with backslashes", "  Old\\06 Song.mp3", text_encoding::bytes,
                     in_lib, "..\\lib\\A\\06 Song.mp3"},
        respell_case{"no relative path across drives: absolute", "Old\\x.mp3", text_encoding::bytes,
                     new_location{"D:/Lib/x.mp3", "", "", false}, "D:\\Lib\\x.mp3"},
        respell_case{"absolute", "/old/06.mp3", text_encoding::bytes, in_lib, "/lib/A/06 Song.mp3"},
        respell_case{"a Windows line's backslashes are not given to a POSIX path",
                     "C:\\old\\06.mp3", text_encoding::bytes, in_lib, "/lib/A/06 Song.mp3"},
        respell_case{"a drive path with backslashes", "D:\\x\\06.mp3", text_encoding::bytes,
                     new_location{"C:/Lib/A/06.mp3", "", "", false}, "C:\\Lib\\A\\06.mp3"},
        respell_case{"a drive path with slashes as the old line had", "D:/x/06.mp3",
                     text_encoding::bytes, new_location{"C:/Lib/A/06.mp3", "", "", false},
                     "C:/Lib/A/06.mp3"},
        respell_case{"a share", "\\\\old\\music\\06.mp3", text_encoding::bytes,
                     new_location{"//srv/share/A/06.mp3", "", "", false},
                     "\\\\srv\\share\\A\\06.mp3"},
        respell_case{
            "a file: URI escapes all but pchar, in upper case", "file:///old/06.mp3",
            text_encoding::bytes,
            new_location{"/lib/My Album (1969)/" + cafe + " #1?[x]~!$&'*+,;=:@.mp3", "", "", false},
            "file:///lib/My%20Album%20(1969)/Caf%C3%A9%20%231%3F%5Bx%5D~!$&'*+,;=:@.mp3"},
        respell_case{"a file: URI of a drive path, whatever the old separators",
                     "FILE:///D:\\old\\06.mp3", text_encoding::bytes,
                     new_location{"C:/Lib/x y.mp3", "", "", false}, "file:///C:/Lib/x%20y.mp3"},
        respell_case{"a file: URI of a share", "file://old/x.mp3", text_encoding::utf16le,
                     new_location{"//srv/share/x.mp3", "", "", false}, "file://srv/share/x.mp3"},
        respell_case{"a file: URI keeps a Latin-1 name's bytes as escapes", "file:///x.mp3",
                     text_encoding::utf16le, new_location{"/lib/Caf\xE9.mp3", "", "", false},
                     "file:///lib/Caf%E9.mp3"},
        respell_case{
            "a Windows-1252 line gets Windows-1252", "Old\\Caf\xE9.mp3", text_encoding::bytes,
            new_location{"/x", "../" + cafe + "/\xE2\x82\xAC \xC3\x89t\xC3\xA9.mp3", "", true},
            "..\\Caf\xE9\\\x80 \xC9t\xE9.mp3"},
        respell_case{"a Windows-1252 line gets UTF-8 where the path does not fit", "Caf\xE9.mp3",
                     text_encoding::bytes,
                     new_location{"/x", "\xE6\x97\xA5/" + cafe + ".mp3", "", true},
                     "\xE6\x97\xA5/" + cafe + ".mp3"},
        respell_case{"a UTF-8 line gets UTF-8", "Old/" + cafe + ".mp3", text_encoding::bytes,
                     new_location{"/x", "../" + cafe + ".mp3", "", true}, "../" + cafe + ".mp3"},
        respell_case{"an ASCII line gets UTF-8", "Old/x.mp3", text_encoding::bytes,
                     new_location{"/x", cafe + ".mp3", "", true}, cafe + ".mp3"},
        respell_case{"a marked UTF-8 playlist gets UTF-8", "Caf\xE9.mp3",
                     text_encoding::utf8_marked, new_location{"/x", cafe + ".mp3", "", true},
                     cafe + ".mp3"},
        respell_case{"a name's bytes that are not UTF-8 are written as they are",
                     "Old/" + cafe + ".mp3", text_encoding::bytes,
                     new_location{"/x", "A/Caf\xE9.mp3", "", true}, "A/Caf\xE9.mp3"},
        respell_case{"such a name leaves the entry dropped in UTF-16", "Old/x.mp3",
                     text_encoding::utf16be, new_location{"/x", "A/Caf\xE9.mp3", "", true},
                     "(dropped)"},
        respell_case{"a UTF-16 playlist takes the UTF-8 path for its writer", "Old/x.mp3",
                     text_encoding::utf16le, new_location{"/x", "A/" + cafe + ".mp3", "", true},
                     "A/" + cafe + ".mp3"}),
    [](const testing::TestParamInfo<respell_case> &info) {
        // Each instance takes its test name from its description through case_name.
        return case_name(info.param.description);
    });

// relative_path gives the path from a folder to a file: "." and a trailing slash are ignored,
// drive letters match in either case, and another drive, another share, or a drive path against a
// POSIX root gives an empty string. From /a/b/c to /x.mp3 it climbs three levels: ../../../x.mp3.
TEST(RelativePath, BetweenFolders)
{
    struct relative_case {
        std::string from;
        std::string to;
        std::string expected;
    };
    const std::vector<relative_case> cases = {
        {"/a/b", "/a/c/x.mp3", "../c/x.mp3"},
        {"/a/b", "/a/b/x.mp3", "x.mp3"},
        {"/a/./b/", "/a/b/x.mp3", "x.mp3"},
        {"/", "/x/y.mp3", "x/y.mp3"},
        {"/a/b/c", "/x.mp3", "../../../x.mp3"},
        {"/a/b", "/a/b/b/x.mp3", "b/x.mp3"},
        {"C:/a", "c:/b/x.mp3", "../b/x.mp3"},
        {"C:/a", "D:/b/x.mp3", ""},
        {"//srv/sh/a", "//srv/sh/b/x.mp3", "../b/x.mp3"},
        {"//srv/sh/a", "//srv/other/a/x.mp3", ""},
        {"/a", "C:/a/x.mp3", ""},
    };
    for (const relative_case &c : cases)
        EXPECT_EQ(relative_path(c.from, c.to), c.expected) << c.from << " -> " << c.to;
}

// U+00A0 and U+00FF keep their values, U+2122 becomes 0x99 and U+0081 passes through as 0x81;
// U+0100 has no byte, so the call fails and leaves the output as the last success made it.
TEST(Windows1252, FitsOrNot)
{
    std::string bytes;
    ASSERT_TRUE(utf8_to_windows_1252("A\xC2\xA0\xC3\xBF\xE2\x84\xA2\xC2\x81", bytes));
    EXPECT_EQ(bytes, "A\xA0\xFF\x99\x81");
    EXPECT_FALSE(utf8_to_windows_1252("\xC4\x80", bytes)); // U+0100
    EXPECT_EQ(bytes, "A\xA0\xFF\x99\x81");                 // untouched
}

} // namespace
