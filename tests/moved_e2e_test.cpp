// --find-moved run end to end: the built program in a fresh folder, over a
// library that moved, with its output, its status, the copy it leaves and
// the playlist it must not touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Set once in main from the first path argument, before any test runs.
std::string program;  // the program under test, from the command line
// Empty when main gets no second path; the server-down cases skip then.
std::string injector; // the fault library, where the build has one

// The program's last line on a finished run; the expected outputs append it, and the failing
// server-down cases lack it.
const std::string done = "Validation complete.\n";

// Every case starts from this tree: the library now lives in new/ (and a
// second one in other/), the playlists were written when it lived in old/,
// which is gone.
void make_library(const fs::path &work)
{
    // "music" holds the playlists and the one present file; old/ is never created, so every ../old
    // line is missing and can only be found under new/ or other/.
    const fs::path albums[] = {"new/Beatles/Abbey Road (1969)",
                               "new/Stones/Sticky Fingers",
                               "new/A/Album",
                               "new/B/Album",
                               "other/Kinks/Arthur",
                               "music"};
    for (const fs::path &album : albums)
        fs::create_directories(work / album);
    // u8path reads the bytes as UTF-8, so the folder gets that name on every platform.
    fs::create_directories(work / "new" / fs::u8path("Caf\xC3\xA9"));
    // Every file gets the same content.
    for (const char *file : {"new/Beatles/Abbey Road (1969)/06 Come Together.mp3",
                             "new/Beatles/Abbey Road (1969)/07 Here Comes the Sun.mp3",
                             "new/Stones/Sticky Fingers/06.mp3", "new/A/Album/01 Intro.mp3",
                             "new/B/Album/01 Intro.mp3", "new/Caf\xC3\xA9/\xC3\x89t\xC3\xA9.mp3",
                             "other/Kinks/Arthur/Victoria.mp3", "music/present.mp3"})
        write_bytes(work / fs::u8path(file), "media");
}

// The text as UTF-16 LE behind its byte-order mark.
std::string utf16(const std::u16string &text)
{
    // Each 16-bit unit goes out low byte first: the mark U+FEFF becomes bytes FF FE, and 'A'
    // becomes 41 00.
    std::string bytes;
    for (const char16_t unit : u"\uFEFF" + text)
        bytes += std::string{static_cast<char>(unit & 0xFFU), static_cast<char>(unit >> 8U)};
    return bytes;
}

// A playlist written before the library moved: one moved entry, one
// present, a stream, a file gone for good, a deleted album's "06.mp3" that
// another album's "06.mp3" must not replace, and an entry that fits two
// albums' files equally.
const std::string beside_library =
    "#EXTM3U\n#EXTINF:1,Come Together\n../old/Beatles/Abbey Road/06 Come Together.mp3\n"
    "#EXTINF:2,Present\npresent.mp3\n#EXTINF:-1,Radio\nhttp://radio.example/live\n"
    "#EXTINF:3,Gone\n../old/Beatles/Abbey Road/99 Gone.mp3\n"
    "#EXTINF:4,Deleted album\n../old/Dead Album/06.mp3\n"
    "#EXTINF:5,Intro\n../old/X/Album/01 Intro.mp3\n";
// The copy keeps only the kept and moved entries, each with its #EXTINF line, and rewrites the
// moved one relative to the playlist's folder. It is written with CRLF line ends although the
// input used LF.
const std::string beside_library_copy =
    "#EXTM3U\r\n#EXTINF:1,Come Together\r\n"
    "../new/Beatles/Abbey Road (1969)/06 Come Together.mp3\r\n"
    "#EXTINF:2,Present\r\npresent.mp3\r\n#EXTINF:-1,Radio\r\nhttp://radio.example/live\r\n";
const std::string beside_library_report =
    "party.m3u:3: moved: ../old/Beatles/Abbey Road/06 Come Together.mp3 -> "
    "../new/Beatles/Abbey Road (1969)/06 Come Together.mp3\n"
    "party.m3u:9: missing: ../old/Beatles/Abbey Road/99 Gone.mp3\n"
    "party.m3u:11: missing: ../old/Dead Album/06.mp3\n"
    "party.m3u:13: ambiguous, 2 files: ../old/X/Album/01 Intro.mp3\n"
    "6 entries: 2 kept, 1 moved, 3 dropped.\n" +
    done;

// Absolute lines from a library that lived elsewhere; a folder that agrees
// lets even "06.mp3" move.
const std::string absolute_lines = "/gone/lib/Beatles/Abbey Road/06 Come Together.mp3\n"
                                   "/gone/lib/Stones/Sticky Fingers/06.mp3\n";
// Absolute lines are written back absolute, below the new root.
const std::string absolute_lines_copy =
    "{work}/new/Beatles/Abbey Road (1969)/06 Come Together.mp3\r\n"
    "{work}/new/Stones/Sticky Fingers/06.mp3\r\n";

// The copy of this playlist is expected in UTF-16 with its mark too, without the gone line.
const std::string utf16_lines =
    utf16(u"#EXTM3U\r\n#EXTINF:1,\u00C9t\u00E9\r\n../old/Caf\u00E9/\u00C9t\u00E9.mp3\r\n"
          u"../old/gone.mp3\r\n");

// The default setup, for cases that need nothing beyond make_library.
void no_setup(const fs::path & /*work*/) {}

struct moved_case {
    const char *name;
    std::string playlist;          // its bytes; "{work}" stands for the working folder
    std::vector<std::string> args; // "{work}" as above
    // "" runs in the working folder itself, where the playlist argument then carries the music/
    // prefix.
    const char *cwd;               // relative to the working folder
    std::string out;               // "{work}", "{work\}" and "{work-uri}" as described below
    std::string err;
    int status;
    const char *copy; // where the copy must be, relative to the working folder, if anywhere
    std::string copy_bytes;
    void (*setup)(const fs::path &work) = no_setup;
    const char *playlist_at = "music/party.m3u";
    bool server_down = false; // run with a library whose server does not answer
};

// gtest prints a failing parameter with this, so a case shows by its name instead of its bytes.
void PrintTo(const moved_case &c, std::ostream *os)
{
    *os << c.name;
}

// The table is laid out by hand, a case to a few lines.
// clang-format off
std::vector<moved_case> cases()
{
    // Options may come before or after the two file names. --find-moved takes its folder as the
    // next argument or after '=', and may be given more than once, with each folder searched. A
    // folder that does not exist is no error. A dry run prints the same report but leaves no copy.
    // The NUL case builds its string with an explicit length of 48, so the NUL byte and the
    // newline after it stay in the playlist.
    std::vector<moved_case> all = {
        {"a playlist beside the library, reported", beside_library,
         {"party.m3u", "copy.m3u", "--find-moved", "../new", "--report"}, "music",
         beside_library_report, "", 0, "music/copy.m3u", beside_library_copy},
        {"a playlist beside the library, not reported", beside_library,
         {"party.m3u", "copy.m3u", "--find-moved=../new"}, "music", done, "", 0,
         "music/copy.m3u", beside_library_copy},
        {"a dry run finds the moved files and writes nothing", beside_library,
         {"--dry-run", "--find-moved", "../new", "party.m3u", "copy.m3u"}, "music",
         beside_library_report, "", 0, nullptr, ""},
        {"without the option the moved entry is dropped", beside_library,
         {"party.m3u", "copy.m3u", "--report"}, "music",
         "party.m3u:3: missing: ../old/Beatles/Abbey Road/06 Come Together.mp3\n"
         "party.m3u:9: missing: ../old/Beatles/Abbey Road/99 Gone.mp3\n"
         "party.m3u:11: missing: ../old/Dead Album/06.mp3\n"
         "party.m3u:13: missing: ../old/X/Album/01 Intro.mp3\n"
         "6 entries: 2 kept, 0 moved, 4 dropped.\n" + done, "", 0, "music/copy.m3u",
         "#EXTM3U\r\n#EXTINF:2,Present\r\npresent.mp3\r\n#EXTINF:-1,Radio\r\n"
         "http://radio.example/live\r\n"},
        {"a library moved to another root, absolute lines", absolute_lines,
         {"party.m3u", "copy.m3u", "--find-moved", "{work}/new", "--report"}, "music",
         "party.m3u:1: moved: /gone/lib/Beatles/Abbey Road/06 Come Together.mp3 -> "
         "{work}/new/Beatles/Abbey Road (1969)/06 Come Together.mp3\n"
         "party.m3u:2: moved: /gone/lib/Stones/Sticky Fingers/06.mp3 -> "
         "{work}/new/Stones/Sticky Fingers/06.mp3\n"
         "2 entries: 0 kept, 2 moved, 0 dropped.\n" + done, "", 0, "music/copy.m3u",
         absolute_lines_copy},
        {"a relative folder is taken from the current folder", absolute_lines,
         {"music/party.m3u", "copy.m3u", "--find-moved", "new"}, "", done, "", 0,
         "music/copy.m3u", absolute_lines_copy},
        {"file URIs", "file:///gone/Beatles/Abbey%20Road/06%20Come%20Together.mp3\r\n"
         "FILE://localhost/gone/Caf%C3%A9/%C3%89t%C3%A9.mp3\r\n",
         {"party.m3u", "copy.m3u", "--find-moved", "{work}/new"}, "music", done, "", 0,
         "music/copy.m3u",
         "{work-uri}/new/Beatles/Abbey%20Road%20(1969)/06%20Come%20Together.mp3\r\n"
         "{work-uri}/new/Caf%C3%A9/%C3%89t%C3%A9.mp3\r\n"},
        {"Windows-1252 and UTF-8 lines with backslashes keep their encodings",
         "#EXTM3U\n..\\old\\Caf\xE9\\\xC9t\xE9.mp3\n..\\old\\Caf\xC3\xA9\\\xC3\x89t\xC3\xA9.mp3\n"
         "..\\old\\Beatles\\Abbey Road\\06 Come Together.mp3\n",
         {"party.m3u", "copy.m3u", "--find-moved", "../new", "--report"}, "music",
         "party.m3u:2: moved: ..\\old\\Caf\xC3\xA9\\\xC3\x89t\xC3\xA9.mp3 -> "
         "..\\new\\Caf\xC3\xA9\\\xC3\x89t\xC3\xA9.mp3\n"
         "party.m3u:3: moved: ..\\old\\Caf\xC3\xA9\\\xC3\x89t\xC3\xA9.mp3 -> "
         "..\\new\\Caf\xC3\xA9\\\xC3\x89t\xC3\xA9.mp3\n"
         "party.m3u:4: moved: ..\\old\\Beatles\\Abbey Road\\06 Come Together.mp3 -> "
         "..\\new\\Beatles\\Abbey Road (1969)\\06 Come Together.mp3\n"
         "3 entries: 0 kept, 3 moved, 0 dropped.\n" + done, "", 0, "music/copy.m3u",
         "#EXTM3U\r\n..\\new\\Caf\xE9\\\xC9t\xE9.mp3\r\n"
         "..\\new\\Caf\xC3\xA9\\\xC3\x89t\xC3\xA9.mp3\r\n"
         "..\\new\\Beatles\\Abbey Road (1969)\\06 Come Together.mp3\r\n"},
        {"a UTF-16 playlist", utf16_lines,
         {"party.m3u", "copy.m3u", "--find-moved", "../new", "--report"}, "music",
         "party.m3u:3: moved: ../old/Caf\xC3\xA9/\xC3\x89t\xC3\xA9.mp3 -> "
         "../new/Caf\xC3\xA9/\xC3\x89t\xC3\xA9.mp3\n"
         "party.m3u:4: missing: ../old/gone.mp3\n"
         "2 entries: 0 kept, 1 moved, 1 dropped.\n" + done, "", 0, "music/copy.m3u",
         utf16(u"#EXTM3U\r\n#EXTINF:1,\u00C9t\u00E9\r\n../new/Caf\u00E9/\u00C9t\u00E9.mp3\r\n")},
        {"several folders, and one file named twice",
         "../old/Kinks/Arthur/Victoria.mp3\n../old/Beatles/Abbey Road/06 Come Together.mp3\n"
         "../old/Beatles/Abbey Road/06 Come Together.mp3\n",
         {"--find-moved", "../other", "party.m3u", "--find-moved", "../new", "copy.m3u"},
         "music", done, "", 0, "music/copy.m3u",
         "../other/Kinks/Arthur/Victoria.mp3\r\n"
         "../new/Beatles/Abbey Road (1969)/06 Come Together.mp3\r\n"
         "../new/Beatles/Abbey Road (1969)/06 Come Together.mp3\r\n"},
        {"a folder that does not exist finds nothing", beside_library,
         {"party.m3u", "copy.m3u", "--find-moved", "../none"}, "music", done, "", 0,
         "music/copy.m3u",
         "#EXTM3U\r\n#EXTINF:2,Present\r\npresent.mp3\r\n#EXTINF:-1,Radio\r\n"
         "http://radio.example/live\r\n"},
        {"a path line holding NUL is not offered",
         std::string("../old/Beatles/Abbey Road/06 Come Together.mp3\0\n", 48),
         {"party.m3u", "copy.m3u", "--find-moved", "../new", "--report"}, "music",
         "party.m3u:1: not a name\n1 entries: 0 kept, 0 moved, 1 dropped.\n" + done, "", 0,
         "music/copy.m3u", ""},
    };
#ifdef _WIN32
    // A written path keeps the entry's form: a backslash line comes back with backslashes, a
    // forward-slash line with forward slashes, and a file URI as a file URI.
    const std::vector<moved_case> windows = {
        {"drive letters and backslashes",
         "C:\\gone\\Beatles\\Abbey Road\\06 Come Together.mp3\r\n"
         "D:/gone/Stones/Sticky Fingers/06.mp3\r\n"
         "file:///D:/gone/Caf%C3%A9/%C3%89t%C3%A9.mp3\r\n",
         {"party.m3u", "copy.m3u", "--find-moved", "{work}/new", "--report"}, "music",
         "party.m3u:1: moved: C:\\gone\\Beatles\\Abbey Road\\06 Come Together.mp3 -> "
         "{work\\}\\new\\Beatles\\Abbey Road (1969)\\06 Come Together.mp3\n"
         "party.m3u:2: moved: D:/gone/Stones/Sticky Fingers/06.mp3 -> "
         "{work}/new/Stones/Sticky Fingers/06.mp3\n"
         "party.m3u:3: moved: file:///D:/gone/Caf%C3%A9/%C3%89t%C3%A9.mp3 -> "
         "{work-uri}/new/Caf%C3%A9/%C3%89t%C3%A9.mp3\n"
         "3 entries: 0 kept, 3 moved, 0 dropped.\n" + done, "", 0, "music/copy.m3u",
         "{work\\}\\new\\Beatles\\Abbey Road (1969)\\06 Come Together.mp3\r\n"
         "{work}/new/Stones/Sticky Fingers/06.mp3\r\n"
         "{work-uri}/new/Caf%C3%A9/%C3%89t%C3%A9.mp3\r\n"},
    };
    all.insert(all.end(), windows.begin(), windows.end());
#else
    // The linked case reaches the playlist through linked/, a link to deep/lists, and expects
    // paths relative to the real folder (../../new) and the copy in deep/lists. The server-down
    // cases end with status 1 and leave the older copy untouched; the first still prints its
    // line-1 report before failing. With nothing missing the library is never walked, so the fault
    // never fires.
    const std::vector<moved_case> posix = {
        {"a linked playlist folder", "../old/Beatles/Abbey Road/06 Come Together.mp3\n",
         {"linked/party.m3u", "copy.m3u", "--find-moved", "new", "--report"}, "",
         "linked/party.m3u:1: moved: ../old/Beatles/Abbey Road/06 Come Together.mp3 -> "
         "../../new/Beatles/Abbey Road (1969)/06 Come Together.mp3\n"
         "1 entries: 0 kept, 1 moved, 0 dropped.\n" + done, "", 0, "deep/lists/copy.m3u",
         "../../new/Beatles/Abbey Road (1969)/06 Come Together.mp3\r\n",
         [](const fs::path &work) {
             // The link's relative target is read from the link's own folder, work, so linked/
             // resolves to work/deep/lists.
             fs::create_directories(work / "deep" / "lists");
             fs::create_directory_symlink("deep/lists", work / "linked");
         },
         "deep/lists/party.m3u"},
        {"a library whose server does not answer ends the run",
         std::string("a\0.mp3\n", 7) + beside_library,
         {"party.m3u", "copy.m3u", "--find-moved", "../new", "--report"}, "music",
         "party.m3u:1: not a name\n", "couldn't check file", 1, "music/copy.m3u", "older copy",
         nullptr, "music/party.m3u", true},
        {"a dry run whose library's server does not answer", beside_library,
         {"party.m3u", "copy.m3u", "--find-moved", "../new", "--dry-run"}, "music", "",
         "couldn't check file", 1, "music/copy.m3u", "older copy", nullptr,
         "music/party.m3u", true},
        {"with nothing missing the library is not walked",
         "#EXTM3U\npresent.mp3\nhttp://radio.example/live\n",
         {"party.m3u", "copy.m3u", "--find-moved", "../new", "--report"}, "music",
         "2 entries: 2 kept, 0 moved, 0 dropped.\n" + done, "", 0, "music/copy.m3u",
         "#EXTM3U\r\npresent.mp3\r\nhttp://radio.example/live\r\n", nullptr,
         "music/party.m3u", true},
    };
    all.insert(all.end(), posix.begin(), posix.end());
#endif
    return all;
}
// clang-format on

void replace_all(std::string &text, const std::string &mark, const std::string &with)
{
    // The search resumes after the inserted text, so a replacement that contains the mark is not
    // replaced again and the loop ends.
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + with.size()))
        text.replace(at, mark.size(), with);
}

// The absolute path as a file: URI, written here independently of the
// program: every byte but letters, digits and "-._~!$&'()*+,;=:@/" escaped.
std::string uri_of(const std::string &absolute)
{
    // Alphanumerics are tested only below 0x80, since isalnum on higher bytes depends on the
    // locale; every byte of a multi-byte UTF-8 character is escaped.
    const std::string kept = "-._~!$&'()*+,;=:@/";
    std::string uri = absolute[0] == '/' ? "file://" : "file:///";
    for (const char c : absolute) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x80 && std::isalnum(byte) != 0) || kept.find(c) != std::string::npos) {
            uri += c;
        } else {
            static const char hex[] = "0123456789ABCDEF";
            // A space becomes %20; upper-case hex digits match the %C3%A9 form in the expected
            // text.
            uri += {'%', hex[byte >> 4U], hex[byte & 0x0FU]};
        }
    }
    return uri;
}

// "{work}" with '/', "{work\}" with '\' (Windows), "{work-uri}" as a URI.
std::string with_work(std::string text, const fs::path &work)
{
    // generic_u8string gives forward slashes on every platform, and the backslash and URI forms
    // are both derived from it.
    const std::string slashes = work.generic_u8string();
    std::string backslashes = slashes;
    std::replace(backslashes.begin(), backslashes.end(), '/', '\\');
    replace_all(text, "{work\\}", backslashes);
    replace_all(text, "{work-uri}", uri_of(slashes));
    replace_all(text, "{work}", slashes);
    return text;
}

// Arguments are typed with the system's separators.
std::string typed(const std::string &arg, const fs::path &work)
{
    std::string result = with_work(arg, work);
#ifdef _WIN32
    // On Windows every '/' in an argument becomes a backslash, so "{work}/new" is typed as the
    // work folder's backslash path followed by the new folder.
    std::replace(result.begin(), result.end(), '/', '\\');
#endif
    return result;
}

// The program's console output uses the platform's line ends.
std::string console_text(std::string text)
{
#ifdef _WIN32
    // Expected outputs are written with LF and widened to CRLF on Windows.
    replace_all(text, "\n", "\r\n");
#endif
    return text;
}

// A library whose server does not answer: the fault library fails every
// lookup of a name holding "server-down", as a share that is gone does.
void make_server_down(const fs::path &work)
{
    // The target resolves from new/B to new/A/Album/01 Intro.mp3, an existing file, so only the
    // name holding "server-down" makes lookups fail under the fault library.
    fs::create_symlink("../A/Album/01 Intro.mp3", work / "new" / "B" / "server-down.mp3");
}

using MovedFiles = folder_test<moved_case>;

TEST_P(MovedFiles, Run)
{
    const moved_case &c = GetParam();
    std::vector<std::string> env;
    if (c.server_down) {
        // Without the fault library the fault can't be produced, so the case is skipped rather
        // than run.
        if (injector.empty())
            GTEST_SKIP() << "needs the fault library";
        // LD_PRELOAD loads the fault library into the program, LISTSIFT_FAULT_NAME gives it the
        // name to fail, and verify_asan_link_order=0 lets an AddressSanitizer build start with a
        // library preloaded ahead of its runtime.
        env = {"LD_PRELOAD=" + injector, "LISTSIFT_FAULT_NAME=server-down",
               "ASAN_OPTIONS=verify_asan_link_order=0"};
    }
    const fs::path work = temp.path / "work";
    // scratch lies outside work, so nothing in it shows in the tree compared at the end.
    const fs::path scratch = temp.path / "scratch";
    fs::create_directories(scratch);
    make_library(work);
    // Some cases set setup to nullptr explicitly, hence the check.
    if (c.setup != nullptr)
        c.setup(work);
    if (c.server_down) {
        make_server_down(work);
        // The older copy is written before the tree is listed, so a failing run must leave both
        // the file and its bytes as they were.
        write_bytes(work / "music" / "copy.m3u", "older copy");
    }
    // The playlist is written with {work} already replaced, and those are the bytes the later
    // check expects unchanged.
    const std::string playlist = with_work(c.playlist, work);
    write_bytes(work / c.playlist_at, playlist);
    // The tree before the run; afterwards, only the copy may have been added to it.
    std::vector<std::string> tree = list_tree(work);

    std::vector<std::string> args;
    for (const auto &arg : c.args)
        args.push_back(typed(arg, work));
    // An empty cwd runs the program in work itself.
    const run_result run = run_program(program, args, work / c.cwd, scratch, env);

    EXPECT_EQ(run.out, console_text(with_work(c.out, work)));
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    // The playlist itself must never change.
    EXPECT_EQ(read_bytes(work / c.playlist_at), playlist);
    if (c.copy != nullptr) {
        EXPECT_EQ(read_bytes(work / c.copy), with_work(c.copy_bytes, work));
        // The copy is added to the expected tree only if absent, as it is not in the server-down
        // cases, and the list is sorted again after the append.
        if (std::find(tree.begin(), tree.end(), c.copy) == tree.end())
            tree.emplace_back(c.copy);
        std::sort(tree.begin(), tree.end());
    }
    // Any new file other than the copy, such as one a dry run should not have made, fails here.
    EXPECT_EQ(list_tree(work), tree) << "a file was made where none belongs";
}

// Each case becomes its own test, named from its name field.
INSTANTIATE_TEST_SUITE_P(Cases, MovedFiles, testing::ValuesIn(cases()),
                         [](const auto &info) { return case_name(info.param.name); });

#ifdef _WIN32
// A library and a playlist on a share named by UNC, the playlist named by
// its UNC path; the share is the test setup's, named in
// LISTSIFT_TEST_SHARE.
TEST(MovedFilesOnAShare, UncPaths)
{
    // The share's root comes from the environment; without it the test is skipped.
    const char *share = std::getenv("LISTSIFT_TEST_SHARE");
    if (share == nullptr)
        GTEST_SKIP() << "needs a share: LISTSIFT_TEST_SHARE";
    // The process id keeps concurrent runs on one share apart, and remove_all clears a folder left
    // by an earlier process with the same id.
    const std::string run_name = "run-" + std::to_string(GetCurrentProcessId());
    const fs::path work = fs::path(share) / run_name;
    fs::remove_all(work);
    make_library(work);
    const std::string playlist = "#EXTM3U\r\n..\\old\\Beatles\\Abbey Road\\06 Come Together.mp3\r\n"
                                 "C:\\gone\\Stones\\Sticky Fingers\\06.mp3\r\n"
                                 "file:///C:/gone/Caf%C3%A9/%C3%89t%C3%A9.mp3\r\n";
    write_bytes(work / "music" / "party.m3u", playlist);
    // The program runs from an unrelated temporary folder, so the playlist is reached only by its
    // UNC path.
    const temp_folder here;
    const std::string unc = std::string(share) + "\\" + run_name;
    const std::string uri = "file://localhost/listsift-tests/" + run_name;
    const std::string party = unc + "\\music\\party.m3u";
    const run_result run =
        run_program(program, {party, "copy.m3u", "--find-moved", unc + "\\new", "--report"},
                    here.path, here.path);
    EXPECT_EQ(run.out,
              console_text(party +
                           ":2: moved: ..\\old\\Beatles\\Abbey Road\\06 Come Together.mp3 -> "
                           "..\\new\\Beatles\\Abbey Road (1969)\\06 Come Together.mp3\n" +
                           party + ":3: moved: C:\\gone\\Stones\\Sticky Fingers\\06.mp3 -> " + unc +
                           "\\new\\Stones\\Sticky Fingers\\06.mp3\n" + party +
                           ":4: moved: file:///C:/gone/Caf%C3%A9/%C3%89t%C3%A9.mp3 -> " + uri +
                           "/new/Caf%C3%A9/%C3%89t%C3%A9.mp3\n"
                           "3 entries: 0 kept, 3 moved, 0 dropped.\n" +
                           done));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_bytes(work / "music" / "copy.m3u"),
              "#EXTM3U\r\n..\\new\\Beatles\\Abbey Road (1969)\\06 Come Together.mp3\r\n" + unc +
                  "\\new\\Stones\\Sticky Fingers\\06.mp3\r\n" + uri +
                  "/new/Caf%C3%A9/%C3%89t%C3%A9.mp3\r\n");
    EXPECT_EQ(read_bytes(work / "music" / "party.m3u"), playlist);
    // A failed EXPECT does not end the test, so the run's folder is removed even when a check
    // failed.
    fs::remove_all(work);
}
#endif

} // namespace

int main(int argc, char **argv)
{
    // InitGoogleTest runs first and removes gtest's own flags from argv, leaving only the paths
    // for test_paths.
    testing::InitGoogleTest(&argc, argv);
    // argc counts the program's own name, so an argc of 3 means both a program and a fault library
    // were given.
    const std::vector<std::string> paths =
        test_paths(argc, argv, "moved_e2e_test PROGRAM [FAULT-LIBRARY]", argc == 3 ? 2 : 1);
    program = program_path(paths[0]);
    if (paths.size() == 2)
        injector = fs::absolute(paths[1]).string();
    return RUN_ALL_TESTS();
}
