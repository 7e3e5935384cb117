// The text rules: blanks, escapes, and how the report shows a path line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.h"

namespace {

using namespace std::string_literals;

// One case: the path's bytes, the encoding the list was read in, and the exact bytes
// append_shown_path must add.
struct shown_case {
    std::string path;
    text_encoding encoding;
    std::string shown;
};

TEST(Text, ShowsAPathLineInUtf8)
{
    // With bytes encoding, valid UTF-8 passes unchanged and other bytes are converted one by one,
    // some into \xNN escapes. With the other encodings, bytes that do not form valid UTF-8 are
    // escaped. Tabs and literal backslashes are never escaped.
    const std::vector<shown_case> cases = {
        {"plain/a.mp3", text_encoding::bytes, "plain/a.mp3"},
        {"", text_encoding::bytes, ""},
        {"Caf\xC3\xA9 \xF0\x9F\x8E\xB5", text_encoding::bytes, "Caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
        {"Caf\xE9", text_encoding::bytes, "Caf\xC3\xA9"},
        {"\x80\x9F\xFF", text_encoding::bytes, "\xE2\x82\xAC\xC5\xB8\xC3\xBF"},
        {"\x81\x8D\x8F\x90\x9D\xE9", text_encoding::bytes, "\\x81\\x8D\\x8F\\x90\\x9D\xC3\xA9"},
        {"a\tb\\c", text_encoding::bytes, "a\tb\\c"},
        {"\xC3\xA9\xFF", text_encoding::utf8_marked, "\xC3\xA9\\xFF"},
        {"\xE9t\xE9", text_encoding::utf8_marked, "\\xE9t\\xE9"},
        {"\xC0\xAF", text_encoding::utf8_marked, "\\xC0\\xAF"},
        {"\xED\xA0\x80x", text_encoding::utf16le, "\\xED\\xA0\\x80x"},
        {"\xF0\x9F\x8E\xB5", text_encoding::utf16be, "\xF0\x9F\x8E\xB5"},
        {"\xE2\x82", text_encoding::utf16le, "\\xE2\\x82"},
    };
    for (const auto &c : cases) {
        // Starting from "x" checks that the text is appended after what the line already holds.
        std::string shown = "x";
        append_shown_path(shown, c.path, c.encoding);
        EXPECT_EQ(shown, "x" + c.shown) << c.path;
    }
}

TEST(Text, TrimsBlanksAndDecodesEscapes)
{
    // Only ASCII spaces and tabs count as blanks: after_blanks drops them at the front only, and
    // trim_blanks keeps the two-byte character before x.
    EXPECT_EQ(after_blanks(" \t a b "), "a b ");
    EXPECT_EQ(trim_blanks(" \t a b \t"), "a b");
    EXPECT_EQ(trim_blanks(" \t "), "");
    EXPECT_EQ(trim_blanks("\xC2\xA0x"), "\xC2\xA0x");
    // A % is decoded only when two hex digits of either case follow; otherwise it stays as text,
    // so in %%41 the first % is kept and the second starts the escape. %00 yields a NUL byte,
    // hence the s literal.
    const std::vector<std::pair<std::string, std::string>> escapes = {
        {"a%20b", "a b"},   {"%C3%a9", "\xC3\xA9"}, {"100%", "100%"}, {"%2", "%2"},
        {"%zz%41", "%zzA"}, {"%00", "\0"s},         {"%%41", "%A"},
    };
    for (const auto &[text, decoded] : escapes) {
        EXPECT_EQ(percent_decoded(text), decoded) << text;
        // has_escape must be true exactly when decoding changes the text.
        EXPECT_EQ(has_escape(text), text != decoded) << text;
    }
}

} // namespace
