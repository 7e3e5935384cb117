// The playlist's grammar: which lines are kept, which make entries, and the
// path lines' numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "playlist.h"
#include "support.h"

namespace {

using namespace std::string_literals;
using items = std::vector<std::string>;

// One playlist's raw bytes and the items next_item should hand out, rendered by shown.
struct grammar_case {
    const char *name;
    std::string bytes;
    items expected; // "keep LINE:text", "entry LINE:directives|path line", "nameless
                    // LINE:directives|"
};

void PrintTo(const grammar_case &c, std::ostream *os)
{
    *os << c.name;
}

// Renders an item in the form the expected lists use, where a nameless item shows an empty path
// line; "?" only answers a kind outside the three.
std::string shown(const playlist_item &item)
{
    switch (item.kind) {
    case playlist_item_kind::kept_lines:
        return "keep " + std::to_string(item.line) + ":" + std::string(item.lines);
    case playlist_item_kind::entry:
        return "entry " + std::to_string(item.line) + ":" + std::string(item.lines) + "|" +
               std::string(item.path_line);
    case playlist_item_kind::nameless:
        return "nameless " + std::to_string(item.line) + ":" + std::string(item.lines) + "|" +
               std::string(item.path_line);
    }
    return "?";
}

// Directives gather onto the next path line, which gives the entry its number; lines before the
// first track information or path line are kept one by one, as is a header found later; trailing
// directives are dropped; blank lines count but vanish; CR and CR LF endings come back as LF;
// UTF-16 with a byte-order mark yields the same lines; and a path line holding NUL yields a
// nameless item, even at over 128 KiB.
const std::vector<grammar_case> grammar_cases = {
    {"nothing", "", {}},
    {"header and one entry",
     "#EXTM3U\n#EXTINF:1,a\na.mp3\n",
     {"keep 1:#EXTM3U\n", "entry 3:#EXTINF:1,a\n|a.mp3\n"}},
    {"lines at the top are kept until the first track information",
     "#EXTM3U\n#PLAYLIST:x\n#EXTINF:1,a\n#EXTGRP:g\na.mp3\n#PLAYLIST:y\nb.mp3\n",
     {"keep 1:#EXTM3U\n", "keep 2:#PLAYLIST:x\n", "entry 5:#EXTINF:1,a\n#EXTGRP:g\n|a.mp3\n",
      "entry 7:#PLAYLIST:y\n|b.mp3\n"}},
    {"a path line ends the top",
     "a.mp3\n#PLAYLIST:x\nb.mp3\n",
     {"entry 1:|a.mp3\n", "entry 3:#PLAYLIST:x\n|b.mp3\n"}},
    {"a header among the entries is kept in its place",
     "#EXTINF:1,a\n#EXTM3U\na.mp3\n",
     {"keep 2:#EXTM3U\n", "entry 3:#EXTINF:1,a\n|a.mp3\n"}},
    {"blank lines are counted and skipped",
     "\n  \t\n#EXTINF:1,a\n\na.mp3",
     {"entry 5:#EXTINF:1,a\n|a.mp3"}},
    {"CR-only and CR LF line ends count one line each",
     "#EXTM3U\r\r\n#EXTINF:1\r\na\rb\r\n",
     {"keep 1:#EXTM3U\n", "entry 4:#EXTINF:1\n|a\n", "entry 5:|b\n"}},
    {"directives after the last path line are dropped", "a\n#EXTINF:1,b\n", {"entry 1:|a\n"}},
    {"blanks before a mark", "  #EXTM3U\n \tpath\n", {"keep 1:  #EXTM3U\n", "entry 2:| \tpath\n"}},
    {"a path line holding NUL names nothing",
     "#EXTINF:1\na\0b\nc\n"s,
     {"nameless 2:#EXTINF:1\n|", "entry 3:|c\n"}},
    {"a NUL in a directive is kept", "#EXTINF:1\0x\nc\n"s, {"entry 2:#EXTINF:1\0x\n|c\n"s}},
    {"UTF-16 lines are counted as read",
     "\xFF\xFE#\0E\0X\0T\0M\0\x33\0U\0\r\0a\0\n\0"s,
     {"keep 1:#EXTM3U\n", "entry 2:|a\n"}},
    {"a long path line holding NUL, its rest skipped",
     "x" + std::string(1 << 17, '\0') + "y\nz\n",
     {"nameless 1:|", "entry 2:|z\n"}},
};

class Grammar : public folder_test<grammar_case> {};

TEST_P(Grammar, HandsOutKeptLinesAndEntriesWithTheirLineNumbers)
{
    const fs::path file = temp.path / "in.m3u";
    write_bytes(file, GetParam().bytes);
    std::FILE *stream = std::fopen(file.string().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    line_reader in = make_reader(stream, 4096);
    playlist_parser parser;
    playlist_item item{};
    items got;
    // next_item fills item on each call and returns false once the input is used up.
    while (next_item(parser, in, item))
        got.push_back(shown(item));
    // The reader's failed flag stays clear for every row, the UTF-16 and overlong ones included.
    EXPECT_FALSE(in.failed);
    (void)std::fclose(stream);
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Grammar, testing::ValuesIn(grammar_cases),
                         [](const auto &info) { return case_name(info.param.name); });

struct role_case {
    const char *line;
    line_role role;
};

// role_of looks past leading blanks; "#EXTM3U" is matched case-sensitively as a prefix, so a
// lowercase one is a plain directive; a CR is not blank here, so "\r\n" is a path; and a NUL makes
// a path nameless but leaves a directive a directive.
TEST(Grammar, TellsEachLinesRole)
{
    const std::vector<role_case> cases = {
        {"", line_role::blank},
        {"\n", line_role::blank},
        {" \t\n", line_role::blank},
        {"#EXTM3U\n", line_role::header},
        {"#EXTM3Ufoo\n", line_role::header},
        {" #EXTM3U", line_role::header},
        {"#extm3u\n", line_role::directive},
        {"#EXTINF:1,a\n", line_role::directive},
        {"a.mp3\n", line_role::path},
        {" a", line_role::path},
        {"\r\n", line_role::path},
    };
    for (const auto &c : cases)
        EXPECT_EQ(role_of(c.line), c.role) << c.line;
    EXPECT_EQ(role_of("a\0b"s), line_role::nameless_path);
    EXPECT_EQ(role_of("#a\0b"s), line_role::directive);
}

} // namespace
