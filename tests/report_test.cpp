// The report's lines and counts for every fate, and the copy of a moved
// entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "report.h"
#include "support.h"

namespace {

// Rewinds first, because the stream was opened "w+b" and has just been written, then reads in
// 4096-byte chunks until fread gives 0, so the result is the whole file from its first byte.
std::string read_back(std::FILE *file)
{
    std::rewind(file);
    std::string bytes;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, got);
    return bytes;
}

const entry_outcome every_fate[] = {
    {entry_fate::kept, 2, "#EXTINF:1,a\n", "a.mp3\n", {}, 0},
    {entry_fate::missing, 4, "#EXTINF:1,b\n", "b \xE9.mp3\n", {}, 0},
    {entry_fate::moved, 6, "#EXTINF:1,c\n", "old/c.mp3\n", "new/c.mp3\n", 0},
    {entry_fate::ambiguous, 8, "", "d.mp3", {}, 3},
    {entry_fate::not_a_name, 10, "#EXTINF:1,e\n", {}, {}, 0},
};

// Kept entries print nothing, the other four print one line each, and the summary counts missing,
// ambiguous and not-a-name together as dropped: 1 + 1 + 1 = 3 of 5.
TEST(Report, TellsEveryEntryLeftOutAndCountsThemAll)
{
    temp_folder temp;
    std::FILE *out = std::fopen((temp.path / "out").string().c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    {
        // The report lives in an inner block so that it is gone before the file is read back;
        // under bytes the lone \xE9 in the missing path comes out as UTF-8.
        report_printer report(out, "lists/x.m3u", text_encoding::bytes);
        report.keep_lines("#EXTM3U\n");
        for (const auto &entry : every_fate)
            report.decided(entry);
        report.flush();
        EXPECT_EQ(summary_line(report.counts()), "5 entries: 1 kept, 1 moved, 3 dropped.\n");
    }
    EXPECT_EQ(read_back(out), "lists/x.m3u:4: missing: b \xC3\xA9.mp3\n"
                              "lists/x.m3u:6: moved: old/c.mp3 -> new/c.mp3\n"
                              "lists/x.m3u:8: ambiguous, 3 files: d.mp3\n"
                              "lists/x.m3u:10: not a name\n");
    (void)std::fclose(out);
}

// Only the kept and moved entries reach the copy, the moved one with its new path; line ends come
// out as CRLF, and finish_copy runs before the read.
TEST(Report, TheCopyTakesKeptEntriesAndMovedOnesWithTheirNewPath)
{
    temp_folder temp;
    std::FILE *out = std::fopen((temp.path / "copy").string().c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    copy_writer writer = make_writer(out, text_encoding::bytes);
    copy_sink sink(writer);
    sink.keep_lines("#EXTM3U\n");
    for (const auto &entry : every_fate)
        sink.decided(entry);
    EXPECT_TRUE(finish_copy(writer));
    EXPECT_EQ(read_back(out), "#EXTM3U\r\n#EXTINF:1,a\r\na.mp3\r\n#EXTINF:1,c\r\nnew/c.mp3\r\n");
    (void)std::fclose(out);
}

} // namespace
