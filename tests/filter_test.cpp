// The entry filter over real files: a playlist's bytes and the media files
// present in its folder, against the copy's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "filter.h"
#include "outcome.h"
#include "playlist.h"
#include "pool.h"
#include "report.h"
#include "scripted_probes.h"
#include "support.h"

namespace {

using namespace std::string_literals;

// One case of the entry filter: the playlist's bytes, the media files to make beside it, and the
// bytes the copy must hold. Every case is run twice, one test at a time and in a pool from the
// first entry, and both runs must give the same copy.
struct filter_case {
    const char *name;
    std::string playlist;
    std::vector<std::string> present; // media files; a trailing '/' makes a folder
    std::string copy;
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const filter_case &c, std::ostream *os)
{
    *os << c.name;
}

std::string repeat(char c, std::size_t n)
{
    return std::string(n, c);
}

// An information line far longer than any read: "#EXTINF:1," plus 100,000 letters and LF, 100,011
// bytes. The expected copy drops its LF and adds CR LF.
const std::string long_info = "#EXTINF:1," + repeat('L', 100000) + "\n";
// "#EXTINF:1," is 10 characters, so with 489 letters the line holds 499 characters before its LF.
const std::string info_499 = "#EXTINF:1," + repeat('n', 489) + "\n";

// A playlist's text as UTF-16, every character of the ASCII text one unit.
std::string utf16(const std::string &ascii, bool little_endian)
{
    // FF FE marks little-endian and FE FF big-endian. Each character then becomes two bytes: 'A'
    // becomes "A\0" little-endian and "\0A" big-endian.
    std::string units = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : ascii) {
        units += little_endian ? c : '\0';
        units += little_endian ? '\0' : c;
    }
    return units;
}

// The UTF-8 byte-order mark. The cases expect it to be kept at the head of the copy.
const std::string bom = "\xEF\xBB\xBF";

// Every expected copy ends its lines with CR LF, whatever the playlist used. A last line without a
// line end stays without one. The cases under _WIN32 replace the Unix ones, because there
// backslashes and letter case mean something to the file system.
const std::vector<filter_case> cases = {
    // Well-formed extended playlists: the copy is what it always was.
    {"empty playlist", "", {"a.mp3"}, ""},
    {"header only", "#EXTM3U\n", {}, "#EXTM3U\r\n"},
    {"keeps present, drops missing",
     "#EXTM3U\n#EXTINF:1,A\na.mp3\n#EXTINF:2,B\nb.mp3\n#EXTINF:3,C\nc.mp3\n",
     {"a.mp3", "c.mp3"},
     "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n#EXTINF:3,C\r\nc.mp3\r\n"},
    {"no header is made up", "#EXTINF:1,A\na.mp3\n", {"a.mp3"}, "#EXTINF:1,A\r\na.mp3\r\n"},
    {"headers anywhere, with text after the mark",
     "#EXTM3U\n#EXTINF:1,A\na.mp3\n#EXTM3U and more\n#EXTINF:2,B\nb.mp3\n#EXTM3U\n",
     {},
     "#EXTM3U\r\n#EXTM3U and more\r\n#EXTM3U\r\n"},
    {"header mark is upper case only",
     "#EXTINF:1,A\na.mp3\n#extm3u\n#EXTINF:2,B\nb.mp3\n",
     {"a.mp3"},
     "#EXTINF:1,A\r\na.mp3\r\n"},
    {"information line at the end is dropped", "#EXTM3U\n#EXTINF:1,A\n", {}, "#EXTM3U\r\n"},
    {"last path line without line end", "#EXTINF:1,A\na.mp3", {"a.mp3"}, "#EXTINF:1,A\r\na.mp3"},
    {"CR LF playlist",
     "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n#EXTINF:2,B\r\nb.mp3\r\n",
     {"a.mp3"},
     "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n"},
    {"CR before LF is not part of the entry path",
     "#EXTINF:1,A\na.mp3\r\n",
     {"a.mp3"},
     "#EXTINF:1,A\r\na.mp3\r\n"},
    {"Ctrl-Z ends the playlist",
     "#EXTINF:1,A\na.mp3\n#EXTINF:2,B\nb\x1a.mp3\n#EXTINF:3,C\nc.mp3\n",
     {"a.mp3", "b", "c.mp3"},
     "#EXTINF:1,A\r\na.mp3\r\n#EXTINF:2,B\r\nb"},
    {"lines of any length are read whole",
     long_info + "a.mp3\n" + long_info + "b.mp3\n",
     {"a.mp3"},
     long_info.substr(0, long_info.size() - 1) + "\r\na.mp3\r\n"},
    {"a line of 499 characters is an ordinary line",
     info_499 + "a.mp3\n",
     {"a.mp3"},
     info_499.substr(0, info_499.size() - 1) + "\r\na.mp3\r\n"},
    {"NUL is an ordinary byte of an information line",
     "#EXTINF:1,A\0B\na.mp3\n"s,
     {"a.mp3"},
     "#EXTINF:1,A\0B\r\na.mp3\r\n"s},
    {"an entry path holding NUL names no file",
     "#EXTINF:1,A\na.mp3\0x\n#EXTINF:2,B\nb.mp3\n"s,
     {"a.mp3", "b.mp3"},
     "#EXTINF:2,B\r\nb.mp3\r\n"},
    {"a path line of NUL bytes longer than a read is dropped, and the lines after it read",
     "#EXTM3U\n#EXTINF:1,A\n" + std::string(200000, '\0') + "\r\n#EXTINF:2,B\nb.mp3\n",
     {"b.mp3"},
     "#EXTM3U\r\n#EXTINF:2,B\r\nb.mp3\r\n"},
    {"a path line holding NUL far into it is dropped",
     "a.mp3" + repeat('x', 100000) + std::string(100000, '\0') + "\nb.mp3\n",
     {"a.mp3", "b.mp3"},
     "b.mp3\r\n"},
    {"lines holding NUL longer than a read are copied whole when they are not paths",
     "#EXTM3U" + std::string(100000, '\0') + "\n#EXTINF:1," + std::string(100000, '\0') +
         "A\na.mp3\n# x" + std::string(100000, '\0') + "\n",
     {"a.mp3"},
     "#EXTM3U" + std::string(100000, '\0') + "\r\n#EXTINF:1," + std::string(100000, '\0') +
         "A\r\na.mp3\r\n"},
    {"a UTF-16 path line of NUL characters longer than a read is dropped",
     utf16("#EXTM3U\n", true) + std::string(300000, '\0') + utf16("\na.mp3\n", true).substr(2),
     {"a.mp3"},
     utf16("#EXTM3U\r\na.mp3\r\n", true)},
    {"entry paths in subfolders and back out",
     "#EXTINF:1,A\nsub/a.mp3\n#EXTINF:2,B\nsub/../b.mp3\n#EXTINF:3,C\nsub/c.mp3\n",
     {"sub/", "sub/a.mp3", "b.mp3"},
     "#EXTINF:1,A\r\nsub/a.mp3\r\n#EXTINF:2,B\r\nsub/../b.mp3\r\n"},
    {"an entry path naming a folder exists",
     "#EXTINF:1,A\nsub\n",
     {"sub/"},
     "#EXTINF:1,A\r\nsub\r\n"},
    {"an entry path too long for the system names no file",
     "#EXTINF:1,A\n" + repeat('p', 70000) + "\n#EXTINF:2,B\na.mp3\n",
     {"a.mp3"},
     "#EXTINF:2,B\r\na.mp3\r\n"},

    // Entries by line role.
    {"directive lines anywhere travel with their entry",
     "#EXTM3U\n#PLAYLIST:Party\n#EXTINF:1,A\n#EXTVLCOPT:start-time=5\n#EXTGRP:Rock\na.mp3\n"
     "#EXTINF:2,B\n#EXTIMG:b.jpg\nb.mp3\n# a comment\n#EXTINF:3,C\nc.mp3\n",
     {"a.mp3", "c.mp3"},
     "#EXTM3U\r\n#PLAYLIST:Party\r\n#EXTINF:1,A\r\n#EXTVLCOPT:start-time=5\r\n#EXTGRP:Rock\r\n"
     "a.mp3\r\n# a comment\r\n#EXTINF:3,C\r\nc.mp3\r\n"},
    {"the playlist's own lines stay when the first entry goes",
     "#EXTM3U\n#MOCSERIAL: 42\n#PLAYLIST:Top\n#EXTINF:1,A\na.mp3\n#EXTINF:2,B\nb.mp3\n",
     {"b.mp3"},
     "#EXTM3U\r\n#MOCSERIAL: 42\r\n#PLAYLIST:Top\r\n#EXTINF:2,B\r\nb.mp3\r\n"},
    {"the playlist's own lines end at the first path line",
     "# top\na.mp3\n#PLAYLIST:x\nb.mp3\n",
     {"a.mp3"},
     "# top\r\na.mp3\r\n"},
    {"a header among directive lines goes before them",
     "#EXTINF:1,A\n#EXTM3U\na.mp3\n#EXTINF:2,B\n#EXTM3U x\nb.mp3\n",
     {"a.mp3"},
     "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n#EXTM3U x\r\n"},
    {"a plain list of paths: each line is an entry",
     "a.mp3\nb.mp3\nc.mp3\nd.mp3\ne.mp3\n",
     {"b.mp3", "c.mp3", "e.mp3"},
     "b.mp3\r\nc.mp3\r\ne.mp3\r\n"},
    {"blank lines between entries, inside one and at the start are skipped",
     "\n\n#EXTM3U\n#EXTINF:1,A\n\na.mp3\n\n \t\n#EXTINF:2,B\nb.mp3\n\n#EXTINF:3,C\nc.mp3\n\n",
     {"a.mp3", "c.mp3"},
     "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n#EXTINF:3,C\r\nc.mp3\r\n"},
    {"a blank last line without line end", "a.mp3\n \t", {"a.mp3"}, "a.mp3\r\n"},
    {"blanks before the mark of a header or a directive",
     "  #EXTM3U\n\t#EXTINF:1,A\na.mp3\n \t#EXTINF:2,B\nb.mp3\n",
     {"b.mp3"},
     "  #EXTM3U\r\n \t#EXTINF:2,B\r\nb.mp3\r\n"},
    {"directive lines with no path line after them are dropped",
     "#EXTINF:1,A\na.mp3\n#EXTINF:2,B\n#EXTVLCOPT:x\n",
     {"a.mp3"},
     "#EXTINF:1,A\r\na.mp3\r\n"},
    {"one character is an ordinary path line", "#EXTM3U\nx\ny", {"y"}, "#EXTM3U\r\ny"},

    // Line ends and marks.
    {"CR-only line ends",
     "#EXTM3U\r#EXTINF:1,A\ra.mp3\r#EXTINF:2,B\rb.mp3\r",
     {"a.mp3"},
     "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n"},
    {"mixed line ends, CR last",
     "#EXTM3U\r\n#EXTINF:1,A\ra.mp3\n#EXTINF:2,B\r\nb.mp3\r",
     {"a.mp3", "b.mp3"},
     "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n#EXTINF:2,B\r\nb.mp3\r\n"},
    {"CR CR LF is a line end and a blank line",
     "#EXTINF:1,A\r\r\na.mp3\n",
     {"a.mp3"},
     "#EXTINF:1,A\r\na.mp3\r\n"},
    {"byte-order mark before the header, kept in the copy",
     bom + "#EXTM3U\n#EXTINF:1,A\na.mp3\n#EXTINF:2,B\nb.mp3\n",
     {"a.mp3", "b.mp3"},
     bom + "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n#EXTINF:2,B\r\nb.mp3\r\n"},
    {"byte-order mark before a path", bom + "a.mp3\nb.mp3\n", {"a.mp3"}, bom + "a.mp3\r\n"},
    {"byte-order mark alone", bom, {}, bom},
    {"UTF-16 LE playlist",
     utf16("#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n#EXTINF:2,B\r\nb.mp3\r\n", true),
     {"a.mp3"},
     utf16("#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n", true)},
    {"UTF-16 BE playlist with LF line ends and no final line end",
     utf16("#EXTINF:1,A\na.mp3\n#EXTINF:2,B\nb.mp3", false),
     {"a.mp3", "b.mp3"},
     utf16("#EXTINF:1,A\r\na.mp3\r\n#EXTINF:2,B\r\nb.mp3", false)},
    {"UTF-16 names are tested as UTF-8",
     "\xFF\xFE"
     "B\0j\0\xF6\0r\0k\0.\0m\0p\0"
     "3\0\n\0x\0\n\0"s,
     {"Bj\xC3\xB6rk.mp3"},
     "\xFF\xFE"
     "B\0j\0\xF6\0r\0k\0.\0m\0p\0"
     "3\0\r\0\n\0"s},

    // Streams are kept untested; file: URIs are tested.
    {"streams are kept though nothing exists",
     "#EXTM3U\n#EXTINF:-1,Radio\nhttp://radio.example/live\nhttps://x.example/a.mp3\n"
     "rtsp://cam/1\nmms://old.example/a\nrtmp://host/live\nspotify:track:123\n"
     "  HTTP://spaced.example/  \nmissing.mp3\n",
     {},
     "#EXTM3U\r\n#EXTINF:-1,Radio\r\nhttp://radio.example/live\r\nhttps://x.example/a.mp3\r\n"
     "rtsp://cam/1\r\nmms://old.example/a\r\nrtmp://host/live\r\nspotify:track:123\r\n"
     "  HTTP://spaced.example/  \r\n"},
    {"a one-letter scheme is a drive, not a stream", "c:/a.mp3\nC:\\a.mp3\n", {}, ""},
    {"file: URIs that name no file", "file:a.mp3\nfile://\nfile:\nfile://host\n", {"a.mp3"}, ""},

    // The candidate: tried only when the path as written names nothing.
    {"trailing and leading blanks",
     "a.mp3  \n\tb.mp3\n",
     {"a.mp3", "b.mp3"},
     "a.mp3  \r\n\tb.mp3\r\n"},
    {"percent escapes",
     "with%20space.mp3\n%41.mp3\n",
     {"with space.mp3", "A.mp3"},
     "with%20space.mp3\r\n%41.mp3\r\n"},
    {"a name with a percent escape in it is found as written",
     "x%41.mp3\n%zz.mp3\n",
     {"x%41.mp3", "%zz.mp3"},
     "x%41.mp3\r\n%zz.mp3\r\n"},
    {"an escape that decodes to NUL names no file", "a%00.mp3\n", {"a"}, ""},
#ifdef _WIN32
    {"backslashes in entry paths",
     "#EXTINF:1,A\nsub\\a.mp3\n#EXTINF:2,B\nsub\\..\\b.mp3\n",
     {"sub/", "sub/a.mp3", "b.mp3"},
     "#EXTINF:1,A\r\nsub\\a.mp3\r\n#EXTINF:2,B\r\nsub\\..\\b.mp3\r\n"},
    {"names that differ only in letter case are one file",
     "#EXTINF:1,A\nA.MP3\n",
     {"a.mp3"},
     "#EXTINF:1,A\r\nA.MP3\r\n"},
#else
    {"backslashes as separators",
     "sub\\a.mp3\nsub\\..\\b.mp3\nsub\\c.mp3\n",
     {"sub/", "sub/a.mp3", "b.mp3"},
     "sub\\a.mp3\r\nsub\\..\\b.mp3\r\n"},
    {"a name with a backslash in it is found as written",
     "b\\c.mp3\n",
     {"b\\c.mp3"},
     "b\\c.mp3\r\n"},
    {"Windows-1252 names against UTF-8 names",
     "Bj\xF6rk/J\xF3ga.mp3\nMot\xF6rhead.mp3\n\x80uro.mp3\n",
     {"Bj\xC3\xB6rk/", "Bj\xC3\xB6rk/J\xC3\xB3ga.mp3", "\xE2\x82\xACuro.mp3"},
     "Bj\xF6rk/J\xF3ga.mp3\r\n\x80uro.mp3\r\n"},
    {"a file: URI of another host names no file here", "file://otherhost/tmp\n", {}, ""},
    {"a Windows-1252 name that is on disk as written",
     "Bj\xF6rk.mp3\n",
     {"Bj\xF6rk.mp3"},
     "Bj\xF6rk.mp3\r\n"},
#endif
};

// The pool, each of its threads with its own handle of the folder, from
// the first entry on.
sift_tuning pool_from_start()
{
    sift_tuning tuning = default_tuning;
    // Zero starting blocks puts the pool to work on the first entry instead of after a run of
    // tests one at a time.
    tuning.policy.start_blocks = 0;
    tuning.threads = 4;
    return tuning;
}

// The base fixture supplies the temporary folder `temp`. Each case builds its music folder there.
class Filter : public folder_test<filter_case> {
  protected:
    // Runs the filter over the playlist with the files present and returns
    // the copy's bytes.
    std::string sift(const filter_case &c, const sift_tuning &tuning = default_tuning)
    {
        // The playlist sits in this folder beside its media, so the cases' relative entry paths
        // resolve against it.
        const fs::path music = temp.path / "music";
        // create_directory returns false without an error when the folder already exists. The
        // second run of a case, in the pool, therefore reuses the folder and files of the first.
        fs::create_directory(music);
        // A name ending in '/' becomes a folder, and any other name a file holding "media". The
        // names pass through u8path, so UTF-8 names land on disk as those characters.
        for (const auto &name : c.present) {
            if (name.back() == '/')
                fs::create_directories(music / fs::u8path(name));
            else
                write_bytes(music / fs::u8path(name), "media");
        }
        write_bytes(music / "list.m3u", c.playlist);
        // Binary modes keep the C library from translating line ends, so both the playlist's bytes
        // and the copy's bytes are compared exactly.
        std::FILE *in = std::fopen((music / "list.m3u").string().c_str(), "rb");
        std::FILE *out = std::fopen((temp.path / "copy.m3u").string().c_str(), "wb");
        EXPECT_NE(in, nullptr);
        EXPECT_NE(out, nullptr);
        // The reader settles the playlist's encoding from its first bytes. The writer takes that
        // same encoding, which is why UTF-16 playlists give UTF-16 copies.
        line_reader reader = make_reader(in);
        copy_writer writer = make_writer(out, reader.encoding);
        // The last argument is true for any encoding the reader found other than plain bytes.
        platform::folder folder = platform::open_folder(
            music.native(), (music / "list.m3u").native(), reader.encoding != text_encoding::bytes);
        // Each case here must run to the end. The cases that fail are covered by the made-up tests
        // further down.
        EXPECT_EQ(filter_entries(reader, writer, folder, tuning), sift_outcome::finished);
        // The folder handle is closed before the copy is closed and checked.
        platform::close_folder(folder);
        (void)std::fclose(in);
        // The reader's failed flag records a read error. A clean pass leaves it false.
        EXPECT_FALSE(reader.failed);
        // close_copy reports whether the copy could be finished and closed, and it must succeed
        // here.
        EXPECT_TRUE(close_copy(writer));
        // The filter only reads the playlist, so its bytes must be unchanged after the pass.
        EXPECT_EQ(read_bytes(music / "list.m3u"), c.playlist);
        return read_bytes(temp.path / "copy.m3u");
    }
};

// The same case runs through the default tuning and through a pool of four threads from the first
// entry. Both runs must write identical copies.
TEST_P(Filter, WritesTheExpectedCopy)
{
    EXPECT_EQ(sift(GetParam()), GetParam().copy);
    EXPECT_EQ(sift(GetParam(), pool_from_start()), GetParam().copy) << "in the pool";
}

// case_name turns each case's description into the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Cases, Filter, testing::ValuesIn(cases),
                         [](const auto &info) { return case_name(info.param.name); });

// An absolute path outside the playlist's folder is tested as written. The music folder holds
// nothing, so only the real file's entry is kept, and the same path with "x" appended is dropped.
TEST_F(Filter, FullEntryPathsStandAlone)
{
    const fs::path elsewhere = temp.path / "elsewhere.mp3";
    write_bytes(elsewhere, "media");
    const std::string full = elsewhere.string();
    const std::string playlist = "#EXTINF:1,A\n" + full + "\n#EXTINF:2,B\n" + full + "x\n";
    EXPECT_EQ(sift({"full", playlist, {}, ""}), "#EXTINF:1,A\r\n" + full + "\r\n");
}

#ifdef _WIN32
// find('\\') cuts off everything before the first backslash, leaving a path rooted on no drive.
// The entry must resolve on the drive of the playlist's folder.
TEST_F(Filter, RootRelativeEntryPathsTakeTheFoldersDrive)
{
    write_bytes(temp.path / "elsewhere.mp3", "media");
    const std::string full = (temp.path / "elsewhere.mp3").string();
    const std::string rooted = full.substr(full.find('\\')); // drive cut off
    const std::string playlist = "#EXTINF:1,A\n" + rooted + "\n";
    EXPECT_EQ(sift({"rooted", playlist, {}, ""}), "#EXTINF:1,A\r\n" + rooted + "\r\n");
}
#endif

// Four spellings of the same URIs are kept, and one naming a file that does not exist is dropped.
// The expected copy is the kept part with CR LF line ends.
TEST_F(Filter, FileURIsAreFullPaths)
{
    fs::create_directories(temp.path / "far away");
    write_bytes(temp.path / "far away" / "a b.mp3", "media");
    write_bytes(temp.path / "far away" / fs::u8path("Bj\xC3\xB6rk.mp3"), "media");
    // generic_string gives forward slashes, as URIs use, on every platform.
    std::string full = (temp.path / "far away").generic_string();
#ifdef _WIN32
    // A Windows path starts with its drive, so a slash is put before it to form the three-slash
    // file URI.
    full = "/" + full; // file:///C:/...
#endif
    std::string escaped = full;
    // Each search restarts from the beginning. That still ends, because the "%20" put in place
    // holds no space.
    for (std::size_t at = escaped.find(' '); at != std::string::npos; at = escaped.find(' '))
        escaped.replace(at, 1, "%20");
    // The forms are: escaped spaces; an upper-case scheme with "localhost" as the host; a UTF-8
    // name given as percent escapes; and a raw space with blanks around the line.
    const std::string kept = "file://" + escaped + "/a%20b.mp3\n" +          // escaped
                             "FILE://localhost" + escaped + "/a%20b.mp3\n" + // host, case
                             "file:" + escaped + "/Bj%C3%B6rk.mp3\n" +       // UTF-8 escapes
                             "  file://" + full + "/a b.mp3\t\n";            // blanks
    const std::string dropped = "file://" + escaped + "/none.mp3\n";
    // The copy starts as the whole playlist, and the dropped line's bytes are cut from its end.
    std::string copy = kept + dropped;
    copy.erase(copy.size() - dropped.size());
    // Each search starts two bytes past the last change, beyond the inserted CR LF. For example,
    // "a\nb\n" becomes "a\r\nb\n", and the next search starts at byte 3 and finds the LF at byte
    // 4.
    for (std::size_t at = copy.find('\n'); at != std::string::npos; at = copy.find('\n', at + 2))
        copy.replace(at, 1, "\r\n");
    EXPECT_EQ(sift({"file URIs", kept + dropped, {}, ""}), copy);
}

// Runs the filter over a made-up existence test, so that the tests can be
// made slow, failing or counted.
std::string sift_in_memory(const std::string &playlist, entry_test test, const void *context,
                           const sift_tuning &tuning, sift_outcome expected,
                           const sift_probes &probes = system_probes)
{
    // The playlist is written and read back from a temporary folder. The existence of each entry
    // comes from `test` and `context` rather than from the file system.
    temp_folder temp;
    write_bytes(temp.path / "list.m3u", playlist);
    std::FILE *in = std::fopen((temp.path / "list.m3u").string().c_str(), "rb");
    std::FILE *out = std::fopen((temp.path / "copy.m3u").string().c_str(), "wb");
    EXPECT_NE(in, nullptr);
    EXPECT_NE(out, nullptr);
    line_reader reader = make_reader(in);
    copy_writer writer = make_writer(out, reader.encoding);
    // The copy is closed and read even when the pass ends early. That lets the failing tests check
    // that it holds exactly the entries before the failure.
    EXPECT_EQ(sift_entries(reader, writer, test, context, tuning, probes), expected);
    (void)std::fclose(in);
    EXPECT_TRUE(close_copy(writer));
    return read_bytes(temp.path / "copy.m3u");
}

// A path "exists" when its number is not a multiple of three. A test takes
// from nothing to a few hundred microseconds, so that answers come back
// out of order; entry `fail_at` cannot be tested at all.
struct made_up_share {
    // Entry numbers start at 1, so -1 never matches and no entry fails.
    long fail_at;
};

platform::presence made_up_test(const void *context, std::string_view path)
{
    // The number is whatever follows the first '-' in the path, so "track-1234" gives 1234.
    const long number = std::stol(std::string(path.substr(path.find('-') + 1)));
    // Neighbouring entries sleep different times. Entry 1 sleeps 7919 % 300 = 119 µs, entry 2
    // sleeps 238 µs and entry 3 sleeps 57 µs, so pool threads finish out of playlist order.
    std::this_thread::sleep_for(std::chrono::microseconds(number * 7919 % 300));
    // This answer is neither present nor missing, which the filter treats as a test that could not
    // be made.
    if (number == static_cast<const made_up_share *>(context)->fail_at)
        return platform::presence::unknown;
    return number % 3 == 0 ? platform::presence::missing : platform::presence::present;
}

// Headers and the playlist's own lines among the entries, which the copy
// must keep in their places too.
std::string numbered_playlist(long entries)
{
    // Every 97th entry has an extra #EXTM3U between its information line and its path line. That
    // checks that headers inside entries keep their places through every way of testing.
    std::string playlist = "#EXTM3U\n#PLAYLIST:numbers\n";
    for (long n = 1; n <= entries; ++n) {
        playlist += "#EXTINF:1,track " + std::to_string(n) + "\n";
        if (n % 97 == 0)
            playlist += "#EXTM3U\n";
        playlist += "track-" + std::to_string(n) + "\n";
    }
    return playlist;
}

// The copy as the entries before `end` give it, one at a time.
std::string numbered_copy(long entries, long end)
{
    // `end` is exclusive: entry `end` and everything after it, headers included, are left out.
    std::string copy = "#EXTM3U\r\n#PLAYLIST:numbers\r\n";
    for (long n = 1; n <= entries && n < end; ++n) {
        // The header is copied even when its entry is dropped, and it goes before the entry. For
        // entry 291 (97 × 3), the header stays and the entry does not. With end 1234, the last
        // header copied is the one at entry 1164 (97 × 12).
        if (n % 97 == 0)
            copy += "#EXTM3U\r\n";
        // Only entries that are not multiples of three are copied, matching the answers of the
        // made-up tests.
        if (n % 3 != 0)
            copy +=
                "#EXTINF:1,track " + std::to_string(n) + "\r\ntrack-" + std::to_string(n) + "\r\n";
    }
    return copy;
}

// From the first test on, a pool tests a window of entries.
sift_tuning at_once(std::size_t threads, std::size_t window)
{
    // The window bounds both the entries in flight and the pending tests. The batch grows with the
    // window: window 1 or 3 gives batch 1, and window 256 gives batch 65.
    sift_tuning tuning = default_tuning;
    tuning.policy.start_blocks = 0;
    tuning.threads = threads;
    tuning.window = window;
    tuning.most_pending = window;
    tuning.batch = 1 + window / 4;
    return tuning;
}

// Tests that do not wait in chunks of `chunk` entries after the first
// block, on the made-up clock that stands still, on which chunks always pay
// (scripted_probes.h); the window holds four chunks.
sift_tuning in_chunks(std::size_t chunk)
{
    sift_tuning tuning = default_tuning;
    tuning.policy.chunk_blocks = 1;
    tuning.policy.chunk_entries_ahead = 0;
    tuning.chunk = chunk;
    // The pending limit is four chunks, so chunk 2048 allows 8,192 pending tests.
    tuning.most_pending = 4 * chunk;
    return tuning;
}

// Every way the tests can run: one at a time, a pool for tests that wait
// (windows and batches of every size), and chunks of every size.
struct sift_mode {
    sift_tuning tuning;
    // A reference, so each mode must name probe sets that outlive it. All of them here are
    // globals.
    const sift_probes &probes;
};

const std::vector<sift_mode> &every_mode()
{
    // The first four modes run on the system's clock, one at a time or in pools of 1, 8 and 64
    // threads. The last four run in chunks on the scripted clock.
    static const std::vector<sift_mode> modes = {
        {default_tuning, system_probes},  {at_once(1, 1), system_probes},
        {at_once(8, 3), system_probes},   {at_once(64, 256), system_probes},
        {in_chunks(1), scripted_probes},  {in_chunks(3), scripted_probes},
        {in_chunks(64), scripted_probes}, {in_chunks(2048), scripted_probes},
    };
    return modes;
}

void PrintTo(const sift_mode &mode, std::ostream *os)
{
    *os << mode.tuning.threads << " threads, window " << mode.tuning.window << ", chunks of "
        << mode.tuning.chunk
        << (mode.tuning.policy.chunk_entries_ahead == 0 ? " from the start" : "");
}

// The same text PrintTo writes, for streaming into failure messages.
std::string mode_name(const sift_mode &mode)
{
    std::ostringstream name;
    PrintTo(mode, &name);
    return name.str();
}

TEST(Sift, SlowTestsRunInParallelAndTheCopyKeepsPlaylistOrder)
{
    // With -1 no entry fails. Every mode must copy all 3,000 entries, in playlist order despite
    // the out-of-order answers.
    const made_up_share share{-1};
    const std::string playlist = numbered_playlist(3000);
    for (const auto &mode : every_mode()) {
        EXPECT_EQ(sift_in_memory(playlist, made_up_test, &share, mode.tuning,
                                 sift_outcome::finished, mode.probes),
                  numbered_copy(3000, 3001))
            << mode_name(mode);
    }
}

TEST(Sift, AnEntryThatCannotBeTestedEndsTheCopyBeforeIt)
{
    // Entry 1234 cannot be tested. The copy must stop just before it, even in modes whose threads
    // have already answered for later entries.
    const made_up_share share{1234};
    const std::string playlist = numbered_playlist(3000);
    for (const auto &mode : every_mode()) {
        EXPECT_EQ(sift_in_memory(playlist, made_up_test, &share, mode.tuning,
                                 sift_outcome::check_failed, mode.probes),
                  numbered_copy(3000, 1234))
            << mode_name(mode);
    }
}

// Records every fate as the sink is told it.
class fate_log final : public outcome_sink {
  public:
    // Each keep or decision as a line of text, in the order the sink received them.
    std::vector<std::string> told;
    // Lines outside any entry, such as headers and the playlist's own lines, arrive here verbatim.
    void keep_lines(std::string_view lines) override
    {
        told.push_back("keep " + std::string(lines));
    }
    void decided(const entry_outcome &entry) override
    {
        // The names are picked by the fate's numeric value, so their order must follow that of the
        // entry_outcome fate values as this test reads them. A record reads "fate line
        // directives|path line".
        const char *fates[] = {"kept", "missing", "moved", "ambiguous", "not a name"};
        told.push_back(std::string(fates[static_cast<int>(entry.fate)]) + " " +
                       std::to_string(entry.line) + " " + std::string(entry.directives) + "|" +
                       std::string(entry.path_line));
    }
};

// Every tenth entry's path line holds a NUL; the made-up test's answers.
std::vector<std::string> expected_fates(long entries)
{
    std::vector<std::string> fates{"keep #EXTM3U\n", "keep #PLAYLIST:numbers\n"};
    long line = 2;
    for (long n = 1; n <= entries; ++n) {
        line += 2;
        const std::string directives = "#EXTINF:1,track " + std::to_string(n) + "\n";
        // The header inside the entry is told as kept lines before the entry's own decision, and
        // it does not appear among the entry's directives.
        if (n % 97 == 0) {
            fates.emplace_back("keep #EXTM3U\n");
            ++line;
        }
        // A path holding NUL is "not a name" whatever the test would say. For example, entry 30 is
        // a multiple of three, yet it is recorded as not a name rather than missing. The expected
        // record has nothing after the bar.
        if (n % 10 == 0)
            fates.push_back("not a name " + std::to_string(line) + " " + directives + "|");
        else
            fates.push_back(std::string(n % 3 == 0 ? "missing " : "kept ") + std::to_string(line) +
                            " " + directives + "|track-" + std::to_string(n) + "\n");
    }
    return fates;
}

TEST(Sift, TheSinkIsToldEveryFateInPlaylistOrderWithItsLineNumber)
{
    const made_up_share share{-1};
    temp_folder temp;
    std::string nul_playlist = "#EXTM3U\n#PLAYLIST:numbers\n";
    for (long n = 1; n <= 1000; ++n) {
        nul_playlist += "#EXTINF:1,track " + std::to_string(n) + "\n";
        if (n % 97 == 0)
            nul_playlist += "#EXTM3U\n";
        // The length 7 takes the NUL inside "track\0-" into the string, so every tenth path line
        // holds a NUL byte.
        nul_playlist += n % 10 == 0 ? std::string("track\0-", 7) + std::to_string(n) + "\n"
                                    : "track-" + std::to_string(n) + "\n";
    }
    write_bytes(temp.path / "list.m3u", nul_playlist);
    for (const auto &mode : every_mode()) {
        // The playlist is reopened for each mode, because a reader consumes its file.
        std::FILE *in = std::fopen((temp.path / "list.m3u").string().c_str(), "rb");
        ASSERT_NE(in, nullptr);
        line_reader reader = make_reader(in);
        fate_log log;
        // Only the log receives outcomes, so no copy is written. The line ends in the records are
        // those of the LF playlist, not CR LF.
        EXPECT_EQ(sift_entries(reader, log, made_up_test, &share, mode.tuning, mode.probes),
                  sift_outcome::finished);
        (void)std::fclose(in);
        EXPECT_EQ(log.told, expected_fates(1000)) << mode_name(mode);
    }
}

// Hands fates on to the copy until it is told the entry it cannot decide,
// as --find-moved cannot when a library's server does not answer.
class undecided_at final : public outcome_sink {
  public:
    // copy_sink passes what it is told on to the writer. `path_` holds the path line at which the
    // sink stops deciding.
    undecided_at(copy_writer &out, std::string_view path_line) : copy_(out), path_(path_line) {}
    void keep_lines(std::string_view lines) override
    {
        // Counts anything told after the failure. The test expects none, so sift_entries must stop
        // telling the sink once failed() turns true.
        told_after_failing += failed_ ? 1 : 0;
        copy_.keep_lines(lines);
    }
    void decided(const entry_outcome &entry) override
    {
        told_after_failing += failed_ ? 1 : 0;
        // The incoming path line still has its line end, so it is stripped before the comparison
        // with "track-1236".
        failed_ = failed_ || without_line_end(entry.path_line) == path_;
        if (!failed_)
            copy_.decided(entry);
    }
    // The filter reads this to learn that an entry went undecided.
    bool failed() const override { return failed_; }
    int told_after_failing = 0;

  private:
    copy_sink copy_;
    std::string_view path_;
    bool failed_ = false;
};

TEST(Sift, ASinkThatCannotDecideAnEntryEndsTheCopyBeforeIt)
{
    const made_up_share share{-1};
    temp_folder temp;
    write_bytes(temp.path / "list.m3u", numbered_playlist(3000));
    // One test at a time, a wide pool, and a pool whose window of three keeps few entries in
    // flight.
    for (const auto &tuning : {default_tuning, at_once(64, 256), at_once(8, 3)}) {
        std::FILE *in = std::fopen((temp.path / "list.m3u").string().c_str(), "rb");
        std::FILE *out = std::fopen((temp.path / "copy.m3u").string().c_str(), "wb");
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        line_reader reader = make_reader(in);
        copy_writer writer = make_writer(out, reader.encoding);
        // Entry 1236 is a multiple of three and would only be dropped. The copy must still end
        // before it, since the sink could not decide it.
        undecided_at sink(writer, "track-1236");
        EXPECT_EQ(sift_entries(reader, sink, made_up_test, &share, tuning),
                  sift_outcome::check_failed);
        (void)std::fclose(in);
        EXPECT_TRUE(close_copy(writer));
        EXPECT_EQ(sink.told_after_failing, 0);
        EXPECT_EQ(read_bytes(temp.path / "copy.m3u"), numbered_copy(3000, 1236))
            << tuning.threads << " threads, window " << tuning.window;
    }
}

platform::presence test_out_of_memory_at(const void *context, std::string_view path)
{
    // The same answers as made_up_test, without the sleep. The chosen entry throws bad_alloc
    // instead, whichever thread tests it.
    const long number = std::stol(std::string(path.substr(path.find('-') + 1)));
    if (number == static_cast<const made_up_share *>(context)->fail_at)
        throw std::bad_alloc();
    return number % 3 == 0 ? platform::presence::missing : platform::presence::present;
}

TEST(Sift, RunningOutOfMemoryEndsThePassWithTheCopyBeforeIt)
{
    const made_up_share share{1234};
    const std::string playlist = numbered_playlist(3000);
    for (const auto &mode : every_mode()) {
        // The pass must report running out of memory and keep the copy up to the entry before the
        // throw, in every mode.
        EXPECT_EQ(sift_in_memory(playlist, test_out_of_memory_at, &share, mode.tuning,
                                 sift_outcome::out_of_memory, mode.probes),
                  numbered_copy(3000, 1234))
            << mode_name(mode);
    }
}

// A made-up share whose tests' costs and waits are scripted, on each
// thread's made-up clock (scripted_probes.h).
// Stretches of entries: up to entry `until`, each test costs `cost` and
// waits or not; every `preempted`-th test the thread also loses 10 ms to
// others without waiting.
struct stretch {
    long until;
    std::chrono::microseconds cost;
    bool waits;
    long preempted; // 0: never
};

// Records, per entry, whether the thread that built the share tested it. sift_in_memory runs on
// that thread, which also reads the playlist.
struct scripted_share {
    std::vector<stretch> script;
    std::thread::id main = std::this_thread::get_id();
    // Atomic because pool threads write their entries concurrently. There is one slot per entry
    // number, and slot 0 goes unused.
    std::vector<std::atomic<bool>> on_main; // by entry number

    scripted_share(std::vector<stretch> stretches, long entries)
        : script(std::move(stretches)), on_main(static_cast<std::size_t>(entries) + 1)
    {
    }

    // The entries tested by the thread that reads the playlist, as ranges.
    std::string tested_on_main() const
    {
        // Prints each maximal run of entries tested on the reading thread. For example, true for
        // 1–16 and 600–2000 gives "1-16 600-2000".
        std::string ranges;
        for (std::size_t n = 1; n < on_main.size(); ++n) {
            if (!on_main[n] || (n > 1 && on_main[n - 1]))
                continue;
            std::size_t last = n;
            while (last + 1 < on_main.size() && on_main[last + 1])
                ++last;
            ranges += (ranges.empty() ? "" : " ") + std::to_string(n) + "-" + std::to_string(last);
        }
        return ranges;
    }
};

// Notes which thread tests the entry; returns its number.
long note_tester(const void *context, std::string_view path)
{
    // The filter passes the context as const. The record written here is the share's only change.
    auto &share = *static_cast<scripted_share *>(const_cast<void *>(context));
    const long number = std::stol(std::string(path.substr(path.find('-') + 1)));
    // Stores true when the calling thread is the one that built the share, and false for a pool
    // thread.
    share.on_main[static_cast<std::size_t>(number)] = std::this_thread::get_id() == share.main;
    return number;
}

platform::presence scripted_test(const void *context, std::string_view path)
{
    const long number = note_tester(context, path);
    const auto &script = static_cast<const scripted_share *>(context)->script;
    // The first stretch whose `until` reaches the entry supplies its cost. A script's last stretch
    // must therefore reach the playlist's last entry.
    const auto now = std::find_if(script.begin(), script.end(),
                                  [number](const stretch &s) { return number <= s.until; });
    // The cost is charged to the made-up clock of whichever thread runs the test.
    scripted_time += now->cost;
    // A preempted test loses 10 ms but does not count as a wait. That lets the filter tell time
    // lost to other threads from time spent waiting.
    if (now->preempted > 0 && number % now->preempted == 0)
        scripted_time += std::chrono::milliseconds(10);
    scripted_waits += now->waits ? 1 : 0;
    return number % 3 == 0 ? platform::presence::missing : platform::presence::present;
}

// A small pool over a small window, so that entries reach the copy, and the
// pool is measured, soon after they are read.
sift_tuning small_pool()
{
    // A small pool, window and batch keep the pool's decisions close to the entries that cause
    // them, so each scripted switch shows within a few dozen entries.
    sift_tuning tuning = default_tuning;
    tuning.policy.pool_block = 16;
    tuning.threads = 4;
    tuning.window = 16;
    tuning.most_pending = 16;
    tuning.batch = 4;
    return tuning;
}

// A test costing 1 µs counts as fast. One costing 2 ms and marked as waiting is the kind the pool
// exists for.
const auto fast = std::chrono::microseconds(1);
const auto waiting = std::chrono::microseconds(2000);

struct scripted_case {
    const char *name;
    std::vector<stretch> script;
    // Entries that must be tested by the thread that reads the playlist,
    // and entries of which at least one must run in the pool.
    std::vector<std::pair<long, long>> one_at_a_time;
    std::vector<std::pair<long, long>> some_in_pool;
};

void PrintTo(const scripted_case &c, std::ostream *os)
{
    *os << c.name;
}

const long scripted_entries = 2000;

// The one_at_a_time ranges leave slack after each change in the script. For example, the pool that
// ran through entry 500 need only be gone from 600 on.
const std::vector<scripted_case> scripted_cases = {
    {"fast tests run one at a time", {{2000, fast, false, 0}}, {{1, 2000}}, {}},
    {"fast tests preempted run one at a time", {{2000, fast, false, 8}}, {{1, 2000}}, {}},
    {"tests that wait start the pool after two blocks",
     {{2000, waiting, true, 0}},
     {{1, 16}},
     {{17, 2000}}},
    {"the pool stops once the tests are fast again",
     {{500, waiting, true, 0}, {2000, fast, false, 8}},
     {{1, 16}, {600, 2000}},
     {{17, 500}}},
    {"the pool starts again on fresh evidence only",
     {{500, fast, false, 0}, {1000, waiting, true, 0}, {2000, fast, false, 0}},
     {{1, 512}, {1100, 2000}},
     {{517, 1000}}},
};

class Scripted : public testing::TestWithParam<scripted_case> {};

TEST_P(Scripted, ThePoolRunsWhereTheTestsWaitAndTheCopyIsTheSame)
{
    const scripted_case &c = GetParam();
    scripted_share share(c.script, scripted_entries);
    // The copy must be the same whichever thread tested each entry.
    EXPECT_EQ(sift_in_memory(numbered_playlist(scripted_entries), scripted_test, &share,
                             small_pool(), sift_outcome::finished, scripted_probes),
              numbered_copy(scripted_entries, scripted_entries + 1));
    for (const auto &[first, last] : c.one_at_a_time) {
        for (long n = first; n <= last; ++n) {
            // ASSERT stops at the first entry out of place, rather than reporting up to 2,000
            // failures.
            ASSERT_TRUE(share.on_main[static_cast<std::size_t>(n)])
                << "entry " << n << "; on the main thread: " << share.tested_on_main();
        }
    }
    for (const auto &[first, last] : c.some_in_pool) {
        // At least one entry of each range must have been tested off the reading thread.
        long in_pool = 0;
        for (long n = first; n <= last; ++n)
            in_pool += share.on_main[static_cast<std::size_t>(n)] ? 0 : 1;
        EXPECT_GT(in_pool, 0) << first << "-" << last
                              << "; on the main thread: " << share.tested_on_main();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Scripted, testing::ValuesIn(scripted_cases),
                         [](const auto &info) { return case_name(info.param.name); });

// The system's own evidence: tests that sleep start the pool, and tests
// that do not stop it.
platform::presence sleepy_test(const void *context, std::string_view path)
{
    const long number = note_tester(context, path);
    // Only the first 300 tests really sleep, for 1 ms each on the system's clock. Those must bring
    // some tests into the pool, and from entry 1000 on every test must be back on the reading
    // thread.
    if (number <= 300)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return number % 3 == 0 ? platform::presence::missing : platform::presence::present;
}

TEST(Sift, TestsThatSleepStartThePoolAndFastOnesStopIt)
{
    scripted_share share({}, 3000);
    EXPECT_EQ(sift_in_memory(numbered_playlist(3000), sleepy_test, &share, small_pool(),
                             sift_outcome::finished),
              numbered_copy(3000, 3001));
    long in_pool = 0;
    for (long n = 1; n <= 300; ++n)
        in_pool += share.on_main[static_cast<std::size_t>(n)] ? 0 : 1;
    EXPECT_GT(in_pool, 0) << share.tested_on_main();
    for (long n = 1000; n <= 3000; ++n) {
        ASSERT_TRUE(share.on_main[static_cast<std::size_t>(n)])
            << n << "; on the main thread: " << share.tested_on_main();
    }
}

// The made-up clocks with the playlist's real size, so that the entries
// ahead are known.
std::uint64_t real_size(std::FILE *playlist)
{
    // Only the playlist's size is real. With it the filter can tell how many entries lie ahead
    // while every clock stays made up.
    return system_probes.playlist_size(playlist);
}

const sift_probes sized_probes{scripted_now,  scripted_start, scripted_note,
                               scripted_seen, real_size,      scripted_cores};

// The maximal runs of entries that pool threads tested, as [first, last].
std::vector<std::pair<long, long>> runs_in_pool(const scripted_share &share)
{
    // Entries never tested would also count as pool runs here. In these tests every entry is
    // tested.
    std::vector<std::pair<long, long>> runs;
    for (long n = 1; n < static_cast<long>(share.on_main.size()); ++n) {
        if (share.on_main[static_cast<std::size_t>(n)])
            continue;
        if (!runs.empty() && runs.back().second == n - 1)
            runs.back().second = n;
        else
            runs.emplace_back(n, n);
    }
    return runs;
}

TEST(Sift, AWarmBigPlaylistIsTestedInLargeChunksAndTheCopyIsTheSame)
{
    const long entries = 60000;
    // Every test is fast and none waits, so any pool work here comes from chunking a big playlist.
    scripted_share share({{entries, fast, false, 0}}, entries);
    EXPECT_EQ(sift_in_memory(numbered_playlist(entries), scripted_test, &share, default_tuning,
                             sift_outcome::finished, sized_probes),
              numbered_copy(entries, entries + 1));
    // 16 blocks of 8 tests one at a time, then chunks of 2,048 entries,
    // which the thread that reads the playlist also tests while it waits.
    const long chunk = static_cast<long>(default_tuning.chunk);
    const auto runs = runs_in_pool(share);
    ASSERT_FALSE(runs.empty()) << share.tested_on_main();
    for (const auto &[first, last] : runs) {
        // The first 128 entries are tested one at a time, so each run must begin on a chunk
        // boundary: 129, 2177, 4225 and so on.
        EXPECT_EQ((first - 129) % chunk, 0) << first << "-" << last;
        // A run may cover several chunks, but never part of one. Only the run that reaches entry
        // 60,000 may be shorter: 60,000 − 128 leaves 480 entries after 29 whole chunks.
        if (last != entries) {
            EXPECT_EQ((last - first + 1) % chunk, 0) << first << "-" << last;
        }
    }
    EXPECT_GE(runs.front().first, 129);
}

// A machine whose other core is busy: one clock for every thread, so that
// tests in chunks take as long as one at a time.
std::atomic<std::int64_t> busy_clock{0};

std::chrono::nanoseconds busy_now()
{
    return std::chrono::nanoseconds(busy_clock.load());
}

platform::presence busy_test(const void *context, std::string_view path)
{
    const long number = note_tester(context, path);
    // Each test costs 1 µs on the shared clock, whichever thread makes it.
    busy_clock += 1000;
    return number % 3 == 0 ? platform::presence::missing : platform::presence::present;
}

const sift_probes busy_probes{busy_now,      scripted_start, scripted_note,
                              scripted_seen, real_size,      scripted_cores};

TEST(Sift, OnABusyMachineChunksThatDoNotPayAreNotTriedAgainSoon)
{
    const long entries = 60000;
    // busy_test reads no script, so the share's script stays empty.
    scripted_share share({}, entries);
    EXPECT_EQ(sift_in_memory(numbered_playlist(entries), busy_test, &share, default_tuning,
                             sift_outcome::finished, busy_probes),
              numbered_copy(entries, entries + 1));
    // One try of 8,192 entries and the window behind it; the next would
    // wait for 32,768 tests one at a time, and then too few are ahead.
    for (long n = 20000; n <= entries; ++n) {
        ASSERT_TRUE(share.on_main[static_cast<std::size_t>(n)])
            << n << "; on the main thread: " << share.tested_on_main();
    }
}

// Each pool thread makes its own state as it starts and hands it back as it
// ends; its tasks run with it, with the interruption signals blocked, while
// the submitter runs tasks with the shared state and its signals as they
// were.
struct pool_record {
    std::thread::id thread;
    void *state;
    // Whether the thread running the task had all twelve interruption signals blocked.
    bool interruptions_blocked;
};

struct thread_states {
    int shared = 0;
    // One slot per pool thread, handed out in the order the threads start. There are eight slots,
    // so pools here must have at most eight threads.
    int own[8] = {};
    std::atomic<int> entered{0};
    std::atomic<int> left{0};
};

void *enter_thread(void *argument)
{
    auto &states = *static_cast<thread_states *>(argument);
    // The atomic increment gives each starting thread its own slot.
    return &states.own[states.entered++];
}

void leave_thread(void *argument, void *own)
{
    auto &states = *static_cast<thread_states *>(argument);
    // Each state handed back must be one of the slots already handed out.
    EXPECT_GE(static_cast<int *>(own), states.own);
    EXPECT_LT(static_cast<int *>(own), states.own + states.entered.load());
    ++states.left;
}

bool interruptions_blocked()
{
#ifdef _WIN32
    return true;
#else
    sigset_t mask;
    // A null new set only reads the calling thread's mask, leaving it unchanged.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (const int signal : {SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGPROF, SIGVTALRM,
                             SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2})
        if (sigismember(&mask, signal) != 1)
            return false;
    return true;
#endif
}

void record_thread(void *argument, void *state)
{
    // The 1 ms sleep keeps each task busy long enough for tasks to spread over the pool's threads.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *static_cast<pool_record *>(argument) = {std::this_thread::get_id(), state,
                                             interruptions_blocked()};
}

TEST(Pool, ThreadsRunTasksWithTheirOwnStateAndTheInterruptionsBlocked)
{
    thread_states states;
    std::vector<pool_record> records(64);
    std::vector<pool_task> tasks;
    std::vector<pool_task *> submitted;
    // submitted holds pointers into tasks, so tasks must not reallocate once filled. Reserving the
    // full size up front ensures that.
    tasks.reserve(records.size());
    submitted.reserve(records.size());
    for (auto &record : records)
        tasks.emplace_back(record_thread, &record, tasks.size());
    for (auto &task : tasks)
        submitted.push_back(&task);
    {
        // Besides the thread count and stack size, the pool takes the start and end hooks, their
        // argument, and the state used by tasks run on the submitting thread.
        pool_handle pool = start_pool(4, worker_stack_bytes,
                                      {enter_thread, leave_thread, &states, &states.shared});
        // A handle that tests false means the pool could not be started.
        ASSERT_TRUE(pool);
        ASSERT_EQ(thread_count(*pool), 4U);
        submit(*pool, submitted.data(), submitted.size());
        // The submitter may run tasks itself while it waits. That is why records from the test's
        // own thread are expected below.
        for (auto &task : tasks)
            wait_for(*pool, task);
    }
    // Leaving the block above ends the pool. By then each of its four threads has both entered and
    // left.
    EXPECT_EQ(states.entered, 4);
    EXPECT_EQ(states.left, 4);
    long on_pool = 0;
    for (const auto &record : records) {
        // Tasks run by the submitter get the shared state and the signal mask it already had.
        if (record.thread == std::this_thread::get_id()) {
            EXPECT_EQ(record.state, &states.shared);
#ifndef _WIN32
            EXPECT_FALSE(record.interruptions_blocked);
#endif
            continue;
        }
        ++on_pool;
        EXPECT_TRUE(record.interruptions_blocked);
        EXPECT_GE(static_cast<int *>(record.state), states.own);
        EXPECT_LT(static_cast<int *>(record.state), states.own + 4);
    }
    EXPECT_GT(on_pool, 0);
}

// Tasks that sleep, counting how many of them pool threads run at once.
struct overlap_count {
    std::thread::id submitter = std::this_thread::get_id();
    std::atomic<int> running{0};
    std::atomic<int> most{0};
};

void overlapping_task(void *argument, void * /*state*/)
{
    auto &count = *static_cast<overlap_count *>(argument);
    // Tasks the submitter runs itself are left out of the count, so only pool threads are
    // measured.
    if (std::this_thread::get_id() == count.submitter)
        return;
    const int now = ++count.running;
    // Raises `most` to `now` unless another thread has already stored a higher value. A failed
    // exchange reloads `most` and tries again.
    for (int most = count.most.load();
         now > most && !count.most.compare_exchange_weak(most, now);) {
    }
    // The 5 ms sleep keeps tasks running long enough to overlap up to the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --count.running;
}

TEST(Pool, RunsNoMoreTasksAtOnceThanItsLimit)
{
    pool_handle pool = start_pool(6, worker_stack_bytes);
    ASSERT_TRUE(pool);
    // The same six-thread pool is limited to 2, then 1, then 4 tasks at a time, so a limit must
    // take effect on a pool that is already running.
    for (const int limit : {2, 1, 4}) {
        SCOPED_TRACE(limit);
        limit_running(*pool, static_cast<std::size_t>(limit));
        overlap_count count;
        std::vector<pool_task> tasks;
        std::vector<pool_task *> submitted;
        tasks.reserve(24);
        submitted.reserve(24);
        for (std::size_t group = 0; group < 24; ++group)
            tasks.emplace_back(overlapping_task, &count, group);
        for (auto &task : tasks)
            submitted.push_back(&task);
        submit(*pool, submitted.data(), submitted.size());
        for (auto &task : tasks)
            wait_for(*pool, task);
        // At least one task must have run on a pool thread, and no more than the limit at any
        // moment.
        EXPECT_GE(count.most.load(), 1);
        EXPECT_LE(count.most.load(), limit);
    }
}

// 24 folders of 25 tracks each make 600 entries.
constexpr long album_folders = 24;
constexpr long album_tracks = 25;

// A share that serves the tests of one folder one at a time, each a
// sleep of a millisecond, over a playlist in album order: while the pool
// works on the folders after it, the oldest folder holds the copy up. The
// pool must be judged by the tests it finishes, not by the pace at which
// the copy takes them, or it stops and starts over and over.
struct album_share {
    scripted_share tested;
    std::mutex folders[album_folders];
};

platform::presence album_test(const void *context, std::string_view path)
{
    auto &share = *static_cast<album_share *>(const_cast<void *>(context));
    // note_tester reads its context as a scripted_share, so it gets the member rather than the
    // whole album share.
    const long number = note_tester(&share.tested, path);
    // Entries 1–25 share folder 0's lock, 26–50 share folder 1's, and so on. Tests of one folder
    // therefore run one after another, however many threads try.
    const std::lock_guard<std::mutex> one_at_a_time(share.folders[(number - 1) / album_tracks]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return number % 3 == 0 ? platform::presence::missing : platform::presence::present;
}

TEST(Sift, FoldersServedOneTestAtATimeKeepThePool)
{
    // There is no header, so the copy is just the kept entries with CR LF line ends.
    const long entries = album_folders * album_tracks;
    std::string playlist;
    std::string copy;
    for (long n = 1; n <= entries; ++n) {
        const std::string entry = "#EXTINF:1,track " + std::to_string(n) + "\nalbum" +
                                  std::to_string((n - 1) / album_tracks) + "/track-" +
                                  std::to_string(n) + "\n";
        playlist += entry;
        if (n % 3 != 0)
            copy += entry;
    }
    for (std::size_t at = copy.find('\n'); at != std::string::npos; at = copy.find('\n', at + 2))
        copy.replace(at, 1, "\r\n");
    album_share share{scripted_share({}, entries), {}};
    sift_tuning tuning = small_pool();
    // A pending limit of 512 lets the pool run many folders ahead while the oldest folder holds
    // the copy up.
    tuning.most_pending = 512;
    EXPECT_EQ(sift_in_memory(playlist, album_test, &share, tuning, sift_outcome::finished), copy);
    // The thread that reads the playlist tests some entries itself while it
    // waits for the oldest; a pool that stops over and over leaves it most.
    long on_main = 0;
    // Among the 500 entries after the first 100, fewer than 250 may be tested on the reading
    // thread.
    for (long n = 101; n <= entries; ++n)
        on_main += share.tested.on_main[static_cast<std::size_t>(n)] ? 1 : 0;
    EXPECT_LT(on_main, (entries - 100) / 2) << share.tested.tested_on_main();
}

} // namespace
