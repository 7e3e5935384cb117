// The Windows program with names in every script, playlists in every
// encoding and paths past MAX_PATH, run under the ANSI code page of the
// locale the test runs in (1252 and 932 in the build's tests).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <windows.h>

#include "support.h"

namespace {

using namespace std::string_literals;

// The path of the program under test. main sets it before any test runs.
std::string program;

std::wstring wide(const std::string &utf8)
{
    const int size = static_cast<int>(utf8.size());
    // The first call, with no buffer, returns the number of UTF-16 units needed. The second fills
    // a string of exactly that size. An empty input gives zero units and an empty result.
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &text[0], units);
    return text;
}

// UTF-8 text as UTF-16 bytes, behind the mark.
std::string utf16(const std::string &utf8, bool little_endian)
{
    // Each UTF-16 unit is split into two bytes, and the order follows the mark. Unit 0x1234
    // becomes 34 12 in little-endian and 12 34 in big-endian. A pair of surrogates arrives as two
    // units and is written one unit after the other.
    std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const wchar_t unit : wide(utf8)) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        bytes += little_endian ? low : high;
        bytes += little_endian ? high : low;
    }
    return bytes;
}

// A path that the system takes at any length.
std::wstring long_form(const fs::path &path)
{
    return L"\\\\?\\" + path.wstring();
}

void make_long_folder(const fs::path &path)
{
    // A folder that already exists counts as made. A failing ASSERT here only leaves this helper,
    // and the calling test goes on.
    ASSERT_TRUE(CreateDirectoryW(long_form(path).c_str(), nullptr) != FALSE ||
                GetLastError() == ERROR_ALREADY_EXISTS);
}

void write_long(const fs::path &path, const std::string &bytes)
{
    // Opened in binary mode so the bytes land unchanged, CRLF included. As with make_long_folder,
    // a failed ASSERT only returns from the helper.
    std::FILE *file = _wfopen(long_form(path).c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    (void)std::fwrite(bytes.data(), 1, bytes.size(), file);
    (void)std::fclose(file);
}

std::string read_long(const fs::path &path)
{
    std::FILE *file = _wfopen(long_form(path).c_str(), L"rb");
    // A missing file gives a marker string rather than a failure, so EXPECT_EQ prints it beside
    // the expected bytes.
    if (file == nullptr)
        return "(no such file)";
    std::string bytes;
    char chunk[4096];
    // Reads in 4 KiB chunks until fread returns 0, which happens at the end of the file or on an
    // error.
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, got);
    (void)std::fclose(file);
    return bytes;
}

bool exists_long(const fs::path &path)
{
    // Any failure to read the attributes counts as absent, not just a path that isn't there.
    return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// One parameterised run: files are made under the work folder, the playlist is written, and the
// program is run on it with save_name. Then the copy is compared and the original is checked to be
// unchanged.
struct name_case {
    const char *name;
    unsigned code_page;             // 0: under every code page
    std::vector<std::string> files; // UTF-8, relative to the work folder; '/' last: a folder
    std::string playlist;           // UTF-8, relative to the work folder
    std::string bytes;              // the playlist's; "{work}" stands for the work folder
    std::string save_name;
    std::string copy; // where the copy must be
    std::string copy_bytes;
};

// Google Test calls this to print a parameter in failure messages, so only the case's name is
// shown rather than its raw bytes.
void PrintTo(const name_case &c, std::ostream *os)
{
    *os << c.name;
}

// Each folder entry ends in '/' and comes before its file, because Run makes entries in order and
// treats a trailing '/' as a folder.
const std::vector<std::string> artists = {
    "music/Bj\xC3\xB6rk/",
    "music/Bj\xC3\xB6rk/J\xC3\xB3ga.mp3",
    "music/\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80/",
    "music/\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80/Merry Christmas Mr. Lawrence.flac",
    "music/Mot\xC3\xB6rhead/",
    "music/Mot\xC3\xB6rhead/Ace of Spades.mp3"};

// Four entries with mixed separators. The fourth names a file that artists never makes, so it is
// the one the program must drop.
const std::string utf8_list =
    "#EXTM3U\r\n#EXTINF:1,A\r\nBj\xC3\xB6rk\\J\xC3\xB3ga.mp3\r\n"
    "#EXTINF:2,B\r\n\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80\\Merry Christmas Mr. "
    "Lawrence.flac\r\n#EXTINF:3,C\r\nMot\xC3\xB6rhead/Ace of Spades.mp3\r\n"
    "#EXTINF:4,D\r\nBj\xC3\xB6rk\\Hyperballad.mp3\r\n";
// Cut just before "#EXTINF:4", so the expected copy loses the dropped entry together with its
// EXTINF line. Everything before it is kept byte for byte.
const std::string utf8_kept = utf8_list.substr(0, utf8_list.find("#EXTINF:4"));

// The UTF-8 byte order mark. Cases that begin with it expect the copy to begin with it too.
const std::string bom = "\xEF\xBB\xBF";
const std::string hyou = "\xE8\xA1\xA8"; // 表, 95 5C in code page 932
// Made beside a plain "Musica" folder. Run checks that no copy ever appears in the look-alike.
const std::string music_accented = "M\xC3\xBAsica";
const std::string ongaku = "\xE9\x9F\xB3\xE6\xA5\xBD";

// Björk/Jóga.mp3 as a library copied from a Mac keeps it (decomposed, NFD)
// and as players write it (composed, NFC).
const std::vector<std::string> decomposed_artist = {"music/Bjo\xCC\x88rk/",
                                                    "music/Bjo\xCC\x88rk/Jo\xCC\x81ga.mp3"};
const std::vector<std::string> composed_artist = {"music/Bj\xC3\xB6rk/",
                                                  "music/Bj\xC3\xB6rk/J\xC3\xB3ga.mp3"};
// The same entry three ways: raw with a backslash, percent-escaped, and as a file: URI under the
// work folder. Each of the three must be kept.
const std::string composed_list = "Bj\xC3\xB6rk\\J\xC3\xB3ga.mp3\r\nBj%C3%B6rk/J%C3%B3ga.mp3\r\n"
                                  "file:///{work}/music/Bj%C3%B6rk/J%C3%B3ga.mp3\r\n";
const std::string decomposed_list =
    "Bjo\xCC\x88rk\\Jo\xCC\x81ga.mp3\r\nBjo%CC%88rk/Jo%CC%81ga.mp3\r\n"
    "file:///{work}/music/Bjo%CC%88rk/Jo%CC%81ga.mp3\r\n";

// The table is laid out by hand, a case to a few lines.
// clang-format off
const std::vector<name_case> cases = {
    {"UTF-8 m3u8 without a mark", 0, artists, "music/list.m3u8", utf8_list, "clean.m3u",
     "music/clean.m3u", utf8_kept},
    {"UTF-8 m3u8 with a mark", 0, artists, "music/list.m3u8", bom + utf8_list, "clean.m3u",
     "music/clean.m3u", bom + utf8_kept},
    {"UTF-8 m3u with a mark", 0, artists, "music/list.m3u", bom + utf8_list, "clean.m3u",
     "music/clean.m3u", bom + utf8_kept},
    {"UTF-8 m3u without a mark", 0, artists, "music/list.m3u", utf8_list, "clean.m3u",
     "music/clean.m3u", utf8_kept},
    {"UTF-8 escapes in a candidate", 0, artists, "music/list.m3u",
     "Bj%C3%B6rk\\J%C3%B3ga.mp3\r\nBj%C3%B6rk\\none.mp3\r\n", "clean.m3u", "music/clean.m3u",
     "Bj%C3%B6rk\\J%C3%B3ga.mp3\r\n"},
    {"code page 1252 m3u", 1252, artists, "music/list.m3u",
     "Bj\xF6rk\\J\xF3ga.mp3\r\nMot\xF6rhead\\Ace of Spades.mp3\r\nMot\xF6rhead\\none.mp3\r\n",
     "clean.m3u", "music/clean.m3u",
     "Bj\xF6rk\\J\xF3ga.mp3\r\nMot\xF6rhead\\Ace of Spades.mp3\r\n"},
    {"code page 932 m3u with 5C trail bytes", 932,
     {"music/", "music/" + hyou + "/", "music/" + hyou + "/\xE3\x82\xBD.mp3",
      "music/" + hyou + "/\xE6\x9B\xB2.mp3"},
     "music/list.m3u", "\x95\x5C\\\x83\x5C.mp3\r\n\x95\x5C\\\x8B\xC8.mp3\r\n\x95\x5C\\x.mp3\r\n",
     "clean.m3u", "music/clean.m3u", "\x95\x5C\\\x83\x5C.mp3\r\n\x95\x5C\\\x8B\xC8.mp3\r\n"},
    {"a playlist folder whose last byte in code page 932 is 5C", 0,
     {"music/", "music/" + hyou + "/", "music/" + hyou + "/a.mp3"},
     "music/" + hyou + "/list.m3u", "a.mp3\r\nb.mp3\r\n", "clean.m3u",
     "music/" + hyou + "/clean.m3u", "a.mp3\r\n"},
    {"Japanese playlist folder and save name", 0, {ongaku + "/", ongaku + "/a.mp3"},
     ongaku + "/list.m3u", "a.mp3\r\nb.mp3\r\n",
     "\xE6\x95\xB4\xE7\x90\x86\xE6\xB8\x88\xE3\x81\xBF.m3u",
     ongaku + "/\xE6\x95\xB4\xE7\x90\x86\xE6\xB8\x88\xE3\x81\xBF.m3u", "a.mp3\r\n"},
    {"an accented folder beside its look-alike", 0,
     {music_accented + "/", music_accented + "/a.mp3", "Musica/", "Musica/b.mp3"},
     music_accented + "/list.m3u", "a.mp3\r\nb.mp3\r\n", "clean.m3u",
     music_accented + "/clean.m3u", "a.mp3\r\n"},
    {"UTF-16 LE playlist", 0, artists, "music/list.m3u", utf16(utf8_list, true), "clean.m3u",
     "music/clean.m3u", utf16(utf8_kept, true)},
    {"UTF-16 BE playlist", 0, artists, "music/list.m3u", utf16(utf8_list, false), "clean.m3u",
     "music/clean.m3u", utf16(utf8_kept, false)},
    {"file URIs with a drive and escapes", 0, artists, "music/list.m3u",
     "file:///{work}/music/Bj%C3%B6rk/J%C3%B3ga.mp3\r\nfile:/{work}/music/Mot%C3%B6rhead/Ace%20of%20Spades.mp3\r\n"
     "file://localhost/{work}/music/Bj\xC3\xB6rk/J\xC3\xB3ga.mp3\r\nfile:///{work}/music/none.mp3\r\n",
     "clean.m3u", "music/clean.m3u",
     "file:///{work}/music/Bj%C3%B6rk/J%C3%B3ga.mp3\r\nfile:/{work}/music/Mot%C3%B6rhead/Ace%20of%20Spades.mp3\r\n"
     "file://localhost/{work}/music/Bj\xC3\xB6rk/J\xC3\xB3ga.mp3\r\n"},
    {"a decomposed library and a composed playlist", 0, decomposed_artist, "music/list.m3u",
     composed_list + "Bj\xC3\xB6rk\\none.mp3\r\n", "clean.m3u", "music/clean.m3u",
     composed_list},
    {"a composed library and a decomposed playlist", 0, composed_artist, "music/list.m3u",
     decomposed_list + "Bjo\xCC\x88rk\\none.mp3\r\n", "clean.m3u", "music/clean.m3u",
     decomposed_list},
    {"a code page 1252 playlist and a decomposed library", 1252, decomposed_artist,
     "music/list.m3u", "Bj\xF6rk\\J\xF3ga.mp3\r\nBj\xF6rk\\none.mp3\r\n", "clean.m3u",
     "music/clean.m3u", "Bj\xF6rk\\J\xF3ga.mp3\r\n"},
};
// clang-format on

std::string with_work(std::string text, const fs::path &work)
{
    const std::string mark = "{work}";
    const std::string path = work.generic_u8string();
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), path);
    return text;
}

std::string backslashed(std::string path)
{
    // The playlist argument is passed with backslashes, as it would be typed at a Windows prompt.
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

class Names : public folder_test<name_case> {
  protected:
    // The program is run with work as its current folder, so the relative playlist and file paths
    // in each case start there.
    fs::path work = temp.path / "work";
    fs::path scratch = temp.path / "scratch";

    void SetUp() override
    {
        fs::create_directories(work);
        fs::create_directories(scratch);
    }

    // A successful run prints only the closing line, ended with CRLF, writes nothing to the error
    // stream and exits with 0.
    void expect_clean_run(const run_result &run)
    {
        EXPECT_EQ(run.out, "Validation complete.\r\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
};

TEST_P(Names, Run)
{
    const name_case &c = GetParam();
    // Bytes meant for one ANSI code page name other files under another, so such a case runs only
    // where GetACP matches.
    if (c.code_page != 0 && c.code_page != GetACP())
        GTEST_SKIP() << "needs code page " << c.code_page;
    for (const auto &file : c.files) {
        if (file.back() == '/')
            fs::create_directories(work / fs::u8path(file));
        else
            write_bytes(work / fs::u8path(file), "media");
    }
    const std::string bytes = with_work(c.bytes, work);
    write_bytes(work / fs::u8path(c.playlist), bytes);
    const run_result run =
        run_program(program, {backslashed(c.playlist), c.save_name}, work, scratch);
    expect_clean_run(run);
    EXPECT_EQ(read_bytes(work / fs::u8path(c.copy)), with_work(c.copy_bytes, work));
    // The original playlist must come out byte for byte as it was written.
    EXPECT_EQ(read_bytes(work / fs::u8path(c.playlist)), bytes);
    // Checked in every case, including cases with no Musica folder, where it passes at once.
    EXPECT_FALSE(fs::exists(work / "Musica" / "clean.m3u"));
}

// case_name turns each description into a valid test name for the parameterised suite.
INSTANTIATE_TEST_SUITE_P(Cases, Names, testing::ValuesIn(cases),
                         [](const auto &info) { return case_name(info.param.name); });

// The build runs these tests under both locales; the cases for one code
// page are skipped under the other, so the locale must really set it.
TEST(CodePage, FollowsTheLocale)
{
    const char *locale = std::getenv("LC_ALL");
    const std::string name = locale != nullptr ? locale : "";
    // rfind with position 0 checks that the name starts with the prefix. A locale with neither
    // prefix has nothing to check, so the test is skipped.
    if (name.rfind("ja_JP", 0) == 0)
        EXPECT_EQ(GetACP(), 932U);
    else if (name.rfind("en_US", 0) == 0)
        EXPECT_EQ(GetACP(), 1252U);
    else
        GTEST_SKIP() << "no locale named";
}

// Three folders of 100 characters: every path below them is past MAX_PATH.
fs::path make_deep_folder(const fs::path &base)
{
    // Each level is made through long_form, since from the third level on the path is past 260
    // characters. The three names alone add 300 characters plus separators.
    fs::path deep = base;
    for (const char c : {'a', 'b', 'c'}) {
        deep /= std::string(100, c);
        make_long_folder(deep);
    }
    return deep;
}

TEST_F(Names, EntriesPastMaxPath)
{
    const fs::path music = work / "music";
    fs::create_directories(music);
    const fs::path deep = make_deep_folder(music);
    write_long(deep / "track.mp3", "media");
    ASSERT_TRUE(exists_long(deep / "track.mp3"));
    ASSERT_GE((deep / "track.mp3").wstring().size(), 300U);
    // A native relative path, "aaa…\bbb…\ccc…", built from the three long names.
    const std::string relative = deep.lexically_relative(music).string();
    const std::string playlist = "#EXTINF:1,A\r\n" + relative + "\\track.mp3\r\n#EXTINF:2,B\r\n" +
                                 relative + "\\none.mp3\r\n" + "#EXTINF:3,C\r\n\\\\?\\" +
                                 (deep / "track.mp3").string() + "\r\n";
    write_bytes(music / "list.m3u", playlist);
    expect_clean_run(run_program(program, {"music\\list.m3u", "clean.m3u"}, work, scratch));
    EXPECT_EQ(read_bytes(music / "clean.m3u"), "#EXTINF:1,A\r\n" + relative +
                                                   "\\track.mp3\r\n#EXTINF:3,C\r\n\\\\?\\" +
                                                   (deep / "track.mp3").string() + "\r\n");
}

// Redirected, the report is UTF-8 whatever the code page: the playlist's
// name as typed and the path lines, in every script.
TEST_F(Names, TheReportShowsNamesOutsideTheCodePage)
{
    // Both names hold characters outside the active code page. The report must still show them as
    // typed, since redirected output is UTF-8.
    const std::string folder = "mus\xF0\x9F\x8E\xB5";
    const std::string name = "list \xE2\x98\x83 \xCE\xA9.m3u";
    fs::create_directories(work / fs::u8path(folder));
    write_bytes(work / fs::u8path(folder) / fs::u8path(name),
                "#EXTINF:1,A\r\nnone \xF0\x9F\x8E\xB5 \xE9\x9F\xB3.mp3\r\n");
    write_bytes(work / fs::u8path(folder) / "other.m3u",
                utf16("#EXTM3U\r\n\r\n\xD0\x9C\xF0\x9F\x8E\xB5.mp3", true));
    const run_result run =
        run_program(program, {folder + "\\" + name, "clean.m3u", "--report"}, work, scratch);
    EXPECT_EQ(run.out, folder + "\\" + name +
                           ":2: missing: none \xF0\x9F\x8E\xB5 \xE9\x9F\xB3.mp3\r\n"
                           "1 entries: 0 kept, 0 moved, 1 dropped.\r\nValidation complete.\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    const run_result utf16_run =
        run_program(program, {folder + "\\other.m3u", "clean.m3u", "--dry-run"}, work, scratch);
    EXPECT_EQ(utf16_run.out, folder + "\\other.m3u:3: missing: \xD0\x9C\xF0\x9F\x8E\xB5.mp3\r\n"
                                      "1 entries: 0 kept, 0 moved, 1 dropped.\r\n"
                                      "Validation complete.\r\n");
    EXPECT_EQ(utf16_run.status, 0);
}

TEST_F(Names, PlaylistPathPastMaxPath)
{
    const fs::path deep = make_deep_folder(work);
    write_long(deep / "track.mp3", "media");
    write_long(deep / "list.m3u", "track.mp3\r\nnone.mp3\r\n");
    ASSERT_TRUE(exists_long(deep / "list.m3u"));
    // The playlist is given by its full absolute path of more than 300 characters. The copy is
    // expected beside it, in the deep folder.
    expect_clean_run(
        run_program(program, {(deep / "list.m3u").string(), "clean.m3u"}, work, scratch));
    EXPECT_EQ(read_long(deep / "clean.m3u"), "track.mp3\r\n");
    EXPECT_EQ(read_long(deep / "list.m3u"), "track.mp3\r\nnone.mp3\r\n");
}

TEST_F(Names, OutputPathPastMaxPath)
{
    fs::create_directories(work / "music");
    write_bytes(work / "music" / "a.mp3", "media");
    write_bytes(work / "music" / "list.m3u", "a.mp3\r\nb.mp3\r\n");
    // 240 's' plus ".m3u" makes a 244-character name, under the 255 a single name may have, while
    // the full path of the copy is asserted to reach 260.
    const std::string save_name = std::string(240, 's') + ".m3u";
    ASSERT_GE((work / "music" / save_name).wstring().size(), 260U);
    expect_clean_run(run_program(program, {"music\\list.m3u", save_name}, work, scratch));
    EXPECT_EQ(read_long(work / "music" / save_name), "a.mp3\r\n");
}

TEST_F(Names, SaveNameThatIsThePlaylistPastMaxPath)
{
    const fs::path deep = make_deep_folder(work);
    write_long(deep / "list.m3u", "track.mp3\r\n");
    // "LIST.m3u" differs from list.m3u only in case. The program must refuse it as the same file,
    // exit with 2, and leave the original untouched.
    const run_result run =
        run_program(program, {(deep / "list.m3u").string(), "LIST.m3u"}, work, scratch);
    EXPECT_EQ(run.out, "File to be saved must not be the original file.\r\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(read_long(deep / "list.m3u"), "track.mp3\r\n");
}

// A device under a file's name is refused before anything is read from it
// or written to it, and nothing is left behind.
TEST_F(Names, DevicesAreNeitherPlaylistNorCopy)
{
    fs::create_directories(work / "music");
    write_bytes(work / "music" / "a.mp3", "media");
    write_bytes(work / "music" / "list.m3u", "a.mp3\r\n");
    // A snapshot of the tree before any run. Each refused run must leave the tree exactly as it
    // was.
    const std::vector<std::string> tree = list_tree(work);
    // Device names used as the save name and as the playlist, in mixed case, and once with two
    // extensions after the name.
    const std::vector<std::vector<std::string>> runs = {
        {"music\\list.m3u", "nul.m3u"},   {"music\\list.m3u", "con.m3u"},
        {"music\\list.m3u", "aux.m3u"},   {"music\\list.m3u", "COM1.m3u"},
        {"music\\list.m3u", "PRN.m3u"},   {"music\\con.m3u", "clean.m3u"},
        {"music\\aux.m3u", "clean.m3u"},  {"music\\nul.m3u", "clean.m3u"},
        {"music\\COM1.m3u", "clean.m3u"}, {"music\\list.m3u", "Lpt1.txt.m3u"},
    };
    for (const auto &args : runs) {
        const run_result run = run_program(program, args, work, scratch);
        EXPECT_EQ(run.out, "") << args[0] << " " << args[1];
        EXPECT_EQ(run.err, "couldn't open file") << args[0] << " " << args[1];
        EXPECT_EQ(run.status, 1) << args[0] << " " << args[1];
        EXPECT_EQ(list_tree(work), tree) << args[0] << " " << args[1];
    }
    EXPECT_EQ(read_bytes(work / "music" / "list.m3u"), "a.mp3\r\n");
}

// Entries that name devices, streams of missing files, drive-relative and
// "\\?\" paths and the older file: URI drives, in one run that goes on to
// the end.
TEST_F(Names, EntriesThatAreNoOrdinaryNames)
{
    fs::create_directories(work / "music" / "sub");
    write_bytes(work / "music" / "a.mp3", "media");
    write_bytes(work / "b.mp3", "media"); // beside the prompt, not the playlist
    const std::string folder = (work / "music").string();
    // The drive letter, the first character of the absolute work path.
    const std::string drive = folder.substr(0, 1);
    // The older file: URI spelling puts '|' after the drive letter. substr(2) drops "C:" from the
    // generic path, so C:/t/work/music becomes "C|/t/work/music".
    const std::string uri_folder = drive + "|" + (work / "music").generic_string().substr(2);
    // Six entries that all name music/a.mp3 and must be kept. The last is drive-relative and is
    // expected to resolve against the playlist's folder.
    const std::string kept = "a.mp3\r\n\\\\.\\" + folder + "\\a.mp3\r\n\\\\?\\" + folder +
                             "\\a.mp3\r\nfile:///" + uri_folder + "/a.mp3\r\nfile://localhost/" +
                             uri_folder + "/a.mp3\r\n" + drive + ":a.mp3\r\n";
    const std::string bytes = "NUL\r\nCON\r\nCOM1\r\nAUX\r\ncon.mp3\r\nnul.txt\r\nLPT1.wav\r\n"
                              "sub\\aux.mp3\r\n\\\\.\\NUL\r\n\\\\.\\C:\r\n\\\\.\\pipe\\x\r\n"
                              "gone.mp3::$DATA\r\ngone.mp3:Zone.Identifier\r\n\\\\?\\" +
                              folder + "\\sub/..\\a.mp3\r\n" + drive + ":b.mp3\r\n" + kept;
    write_bytes(work / "music" / "list.m3u", bytes);
    expect_clean_run(run_program(program, {"music\\list.m3u", "clean.m3u"}, work, scratch));
    EXPECT_EQ(read_bytes(work / "music" / "clean.m3u"), kept);
    EXPECT_EQ(read_bytes(work / "music" / "list.m3u"), bytes);
}

// While someone else may write the playlist, it is not read.
TEST_F(Names, APlaylistOpenForWritingIsNotRead)
{
    fs::create_directories(work / "music");
    write_bytes(work / "music" / "list.m3u", "a.mp3\r\n");
    // This handle allows every kind of sharing. If the program's open fails, that comes from its
    // own request refusing a second writer.
    HANDLE writer = CreateFileW((work / "music" / "list.m3u").wstring().c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const run_result run = run_program(program, {"music\\list.m3u", "clean.m3u"}, work, scratch);
    (void)CloseHandle(writer);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "couldn't open file");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(work / "music" / "clean.m3u"));
}

} // namespace

int main(int argc, char **argv)
{
    // InitGoogleTest runs first and takes its own flags out of argv. test_paths then sees only the
    // remaining argument, the program's path.
    testing::InitGoogleTest(&argc, argv);
    const std::vector<std::string> paths = test_paths(argc, argv, "names_test PROGRAM", 1);
    program = program_path(paths[0]);
    return RUN_ALL_TESTS();
}
