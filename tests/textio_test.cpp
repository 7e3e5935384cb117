// The reader's and the writer's text-mode rules, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support.h"
#include "textio.h"

namespace {

using namespace std::string_literals;
using lines = std::vector<std::string>;

// The reader's default buffer size. x_to_chunk_end is one byte short of it, so a CR after it falls
// on the buffer's last byte and what follows needs another read.
const std::size_t chunk = default_buffer_size;
const std::string x_to_chunk_end(chunk - 1, 'x');

// The character, as a UTF-16 LE unit, count times.
std::string repeated_unit(char c, std::size_t count)
{
    // Each ASCII character becomes itself followed by a NUL, its little-endian two-byte form.
    std::string units;
    for (std::size_t i = 0; i < count; ++i)
        units += std::string{c, '\0'};
    return units;
}

// Lines whose ends fall just before, on and just after the edges of the
// blocks the reader compares at once (16 and 32 bytes from the line's
// start) and of its search windows (64, 192 and 448 bytes), with every kind
// of line end: the bytes, and the lines read from them.
std::pair<std::string, lines> ends_at_window_edges()
{
    std::pair<std::string, lines> made;
    // Letters cycle from a to z, so neighbouring lines differ and a misplaced split shows up in
    // the comparison.
    char letter = 'a';
    for (const std::size_t edge : {16U, 32U, 64U, 192U, 448U}) {
        // Four lengths around each edge, from edge - 2 to edge + 1, each with all three line ends:
        // 60 lines in all, and each is read back ending in a single LF.
        for (std::size_t length = edge - 2; length <= edge + 1; ++length) {
            for (const char *end : {"\r", "\n", "\r\n"}) {
                const std::string text(length, letter);
                letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
                made.first += text + end;
                made.second.push_back(text + "\n");
            }
        }
    }
    return made;
}

// name labels the case, bytes is the file's whole content, and expected holds the lines read_line
// must return.
struct read_case {
    const char *name;
    std::string bytes;
    lines expected;
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const read_case &c, std::ostream *os)
{
    *os << c.name;
}

// Adjacent literals split a hex escape from the text after it, as in "\xEF\xBB\xBF" "a\n", because
// the escape would otherwise swallow the following hex-digit letter. The s suffix keeps embedded
// NUL bytes that a plain literal would stop at. The window-edge builder is called twice and gives
// the same result each time, so its two halves match.
const std::vector<read_case> read_cases = {
    {"nothing", "", {}},
    {"last line without line end", "a\nb", {"a\n", "b"}},
    {"CR LF reads as LF", "a\r\nb\r\n", {"a\n", "b\n"}},
    {"bare CR LF is a bare line end", "\r\n\n", {"\n", "\n"}},
    {"lone CR ends a line", "a\rb\n", {"a\n", "b\n"}},
    {"CR as the last byte ends the last line", "a\r", {"a\n"}},
    {"CR CR LF", "a\r\r\n", {"a\n", "\n"}},
    {"CR-only line ends", "a\rb\r\rc", {"a\n", "b\n", "\n", "c"}},
    {"Ctrl-Z first ends everything", "\x1a#EXTM3U\n", {}},
    {"Ctrl-Z mid-line ends the input there", "a\nb\x1a\nc\n", {"a\n", "b"}},
    {"CR before Ctrl-Z ends the line", "a\r\x1a\n", {"a\n"}},
    {"NUL is an ordinary byte", "a\0b\n"s, {"a\0b\n"s}},
    {"CR LF split across two reads", x_to_chunk_end + "\r\ny\n", {x_to_chunk_end + "\n", "y\n"}},
    {"CR at the end of a read, not followed by LF",
     x_to_chunk_end + "\rz\n",
     {x_to_chunk_end + "\n", "z\n"}},
    {"UTF-8 mark is not part of the first line",
     "\xEF\xBB\xBF"
     "a\n",
     {"a\n"}},
    {"UTF-8 mark only at the very start", "a\n\xEF\xBB\xBF\n", {"a\n", "\xEF\xBB\xBF\n"}},
    {"part of a mark is text", "\xEF\xBB", {"\xEF\xBB"}},
    {"UTF-16 LE as UTF-8, line ends as LF",
     "\xFF\xFE"
     "a\0\r\0\n\0\xE9\0\r\0\x00\x30\n\0"s,
     {"a\n", "\xC3\xA9\n", "\xE3\x80\x80\n"}},
    {"UTF-16 BE, a surrogate pair and lone surrogates",
     "\xFE\xFF"
     "\xD8\x3C\xDF\xB5\0\n\xDC\0\0x\xD8\0"s,
     {"\xF0\x9F\x8E\xB5\n", "\xED\xB0\x80x\xED\xA0\x80"}},
    {"UTF-16 Ctrl-Z ends the input",
     "\xFF\xFE"
     "a\0\x1a\0b\0"s,
     {"a"}},
    {"UTF-16 NUL is an ordinary character", "\xFF\xFE\0\0a\0"s, {"\0a"s}},
    {"UTF-16 odd last byte is not a character",
     "\xFF\xFE"
     "a\0b"s,
     {"a"}},
    {"UTF-16 CR LF split across two reads",
     "\xFF\xFE" + repeated_unit('x', (chunk - 2) / 2) + "\r\0\n\0y\0"s,
     {std::string((chunk - 2) / 2, 'x') + "\n", "y"}},
    {"line ends at the edges of the search windows", ends_at_window_edges().first,
     ends_at_window_edges().second},
    {"a line longer than several reads",
     std::string(3 * chunk + 7, 'w') + "\nv",
     {std::string(3 * chunk + 7, 'w') + "\n", "v"}},
};

class Reader : public folder_test<read_case> {
  protected:
    // Writes the bytes to in.m3u in the case's own folder and opens it in binary mode, so no
    // line-end translation happens before the reader; the caller closes the file.
    std::FILE *open_with(const std::string &bytes)
    {
        const fs::path file = temp.path / "in.m3u";
        write_bytes(file, bytes);
        return std::fopen(file.string().c_str(), "rb");
    }
};

TEST_P(Reader, SplitsLinesByTheTextRules)
{
    std::FILE *file = open_with(GetParam().bytes);
    ASSERT_NE(file, nullptr);
    line_reader in = make_reader(file);
    lines got;
    std::string_view line;
    // Each view is copied into a string before the next read.
    while (read_line(in, line))
        got.emplace_back(line);
    // Another read after the end must still fail, and failed stays false because the end was
    // reached without a read error.
    EXPECT_FALSE(read_line(in, line));
    EXPECT_FALSE(in.failed);
    (void)std::fclose(file);
    EXPECT_EQ(got, GetParam().expected);
}

// Each case is named from its description through case_name.
INSTANTIATE_TEST_SUITE_P(Cases, Reader, testing::ValuesIn(read_cases),
                         [](const auto &info) { return case_name(info.param.name); });

TEST_F(Reader, MemoryDoesNotGrowWithTheNumberOfLines)
{
    std::string many;
    // 200000 lines of 26 bytes each, about 5.2 MB, read through a buffer of one chunk.
    for (int i = 0; i < 200000; ++i)
        many += "#EXTINF:1,Artist - Title\r\n";
    std::FILE *file = open_with(many);
    ASSERT_NE(file, nullptr);
    line_reader in = make_reader(file);
    std::string_view line;
    std::size_t count = 0;
    while (read_line(in, line))
        ++count;
    (void)std::fclose(file);
    EXPECT_EQ(count, 200000U);
    // The buffer keeps its starting size, so reading that many lines never grows it.
    EXPECT_EQ(in.buffer.size(), chunk);
}

// A line holding a NUL, of every length around a small buffer's size, with
// every line end: a line that outgrows the buffer is cut at its first NUL,
// the rest is taken whole or skipped, and the next line is read right.
TEST_F(Reader, ALineOutgrowingTheBufferIsCutAtItsFirstNul)
{
    // An 8-byte buffer makes lines of up to 26 bytes outgrow it at many different points.
    const std::size_t buffer = 8;
    for (std::size_t length = 0; length < 24; ++length) {
        for (const std::string end : {"\n", "\r\n", "\r"}) {
            for (const bool skip : {false, true}) {
                // The line is ab, a NUL, then length more bytes: NULs for odd lengths and z for
                // even ones, so some lines hold several NULs.
                const std::string text =
                    "ab\0"s + std::string(length, length % 2 == 1 ? '\0' : 'z');
                std::FILE *file = open_with(text + end + "next\n");
                ASSERT_NE(file, nullptr);
                line_reader in = make_reader(file, buffer);
                std::string_view line;
                const std::string where = std::to_string(length) + (skip ? " skipped" : " taken");
                ASSERT_TRUE(read_line(in, line)) << where;
                // cut reports that read_line returned only the line's start, up to and including
                // its first NUL. Only lengths of 16 or more are required to be cut.
                const bool cut = in.cut;
                if (cut) {
                    EXPECT_EQ(line, "ab\0"s) << where;
                    // skip_rest_of_line discards the remainder, while finish_line extends line to
                    // the whole line; either way cut must be cleared afterwards.
                    if (skip)
                        skip_rest_of_line(in);
                    else
                        finish_line(in, line);
                }
                // Unless the rest was skipped, the line must come back whole, ending in a single
                // LF whatever end it had.
                if (!skip || !cut) {
                    EXPECT_EQ(line, text + "\n") << where;
                }
                EXPECT_FALSE(in.cut) << where;
                ASSERT_TRUE(read_line(in, line)) << where;
                EXPECT_EQ(line, "next\n") << where;
                EXPECT_FALSE(read_line(in, line)) << where;
                EXPECT_FALSE(in.failed) << where;
                // Skipping must not grow the buffer past its 8 bytes.
                if (skip && cut) {
                    EXPECT_EQ(in.buffer.size(), buffer) << where;
                }
                if (length >= 2 * buffer) {
                    EXPECT_TRUE(cut) << where;
                }
                (void)std::fclose(file);
            }
        }
    }
}

TEST_F(Reader, SkippingALineOfNulBytesHoldsOneBuffer)
{
    // Twenty buffers and six bytes of NULs, once as plain bytes and once after a UTF-16 LE mark.
    const std::string zeros(20 * chunk + 6, '\0');
    for (const std::string &bytes : {zeros + "\na\n", "\xFF\xFE"s + zeros + "\n\0a\0"s}) {
        std::FILE *file = open_with(bytes);
        ASSERT_NE(file, nullptr);
        line_reader in = make_reader(file);
        std::string_view line;
        ASSERT_TRUE(read_line(in, line));
        EXPECT_TRUE(in.cut);
        // The cut line holds just the first NUL.
        EXPECT_EQ(line, "\0"s);
        skip_rest_of_line(in);
        ASSERT_TRUE(read_line(in, line));
        // In the UTF-16 input the last line has no line end, so it reads as a alone.
        EXPECT_EQ(line, bytes[0] == '\0' ? "a\n" : "a");
        // The whole skip runs within the one starting buffer.
        EXPECT_EQ(in.buffer.size(), chunk);
        (void)std::fclose(file);
    }
}

#ifndef _WIN32
TEST(ReaderErrors, AReadErrorIsRecordedAndEndsTheInput)
{
    // On POSIX a folder can be opened for reading, but reading from it fails, which must end the
    // input with failed set rather than look like an ordinary end.
    std::FILE *folder = std::fopen("/", "rb");
    ASSERT_NE(folder, nullptr);
    line_reader in = make_reader(folder);
    std::string_view line;
    EXPECT_FALSE(read_line(in, line));
    EXPECT_TRUE(in.failed);
    (void)std::fclose(folder);
}
#endif

class Writer : public testing::Test {
  protected:
    temp_folder temp;

    // Opens out.m3u in binary mode so that only the writer decides the line ends, writes every
    // line, checks that closing succeeds and returns the file's bytes; each call overwrites the
    // file.
    std::string write_all(const lines &input, text_encoding encoding = text_encoding::bytes)
    {
        const fs::path file = temp.path / "out.m3u";
        std::FILE *out_file = std::fopen(file.string().c_str(), "wb");
        EXPECT_NE(out_file, nullptr);
        copy_writer out = make_writer(out_file, encoding);
        for (const auto &line : input)
            write_line(out, line);
        EXPECT_TRUE(close_copy(out));
        return read_bytes(file);
    }
};

TEST_F(Writer, TurnsEveryLineFeedIntoCarriageReturnLineFeed)
{
    // A lone CR stays as is, an empty line adds nothing, NUL passes through, and a last line
    // without LF gets no line end.
    EXPECT_EQ(write_all({"#EXTM3U\n", "a\rb\n", "", "\n", "c\0d\n"s, "end"}),
              "#EXTM3U\r\na\rb\r\n\r\nc\0d\r\nend"s);
}

TEST_F(Writer, WritesTheMarkFirst)
{
    // The mark is written even when no line follows.
    EXPECT_EQ(write_all({}, text_encoding::utf8_marked), "\xEF\xBB\xBF");
    EXPECT_EQ(write_all({"a\n"}, text_encoding::utf8_marked), "\xEF\xBB\xBF"
                                                              "a\r\n");
}

TEST_F(Writer, WritesUTF16CodeUnitsBack)
{
    const lines input = {"a\n", "\xC3\xA9\xF0\x9F\x8E\xB5\n", "\xED\xA0\x80\0z"s};
    // Each line becomes code units after a mark in the chosen byte order. A four-byte UTF-8
    // character becomes two units, the encoded lone surrogate becomes that unit again, and LF
    // becomes CR LF as units.
    EXPECT_EQ(write_all(input, text_encoding::utf16le),
              "\xFF\xFE"
              "a\0\r\0\n\0\xE9\0\x3C\xD8\xB5\xDF\r\0\n\0\x00\xD8\0\0z\0"s);
    EXPECT_EQ(write_all(input, text_encoding::utf16be),
              "\xFE\xFF"
              "\0a\0\r\0\n\0\xE9\xD8\x3C\xDF\xB5\0\r\0\n\xD8\x00\0\0\0z"s);
}

TEST_F(Writer, WritesLinesLargerThanItsBuffer)
{
    // Lines of 2 * chunk + 3 bytes outgrow the writer's buffer, and big_lines packs five of them
    // into one write_line call, so each LF inside a single call must be converted too.
    const std::string big(2 * chunk + 3, 'b');
    std::string big_lines;
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        big_lines += big + "\n";
        expected += big + "\r\n";
    }
    EXPECT_EQ(write_all({"small\n", big + "\n", big_lines, "tail"}),
              "small\r\n" + big + "\r\n" + expected + "tail");
}

#ifndef _WIN32
TEST(WriterErrors, AFullDiskIsReportedAtClose)
{
    // /dev/full opens, but every write to it fails for lack of space, and close_copy must report
    // that failure.
    std::FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    copy_writer out = make_writer(full, text_encoding::bytes);
    write_line(out, "#EXTM3U\n");
    EXPECT_FALSE(close_copy(out));
}
#endif

} // namespace
