// The built program, run in a fresh folder for every case: its output, its
// status, the copy it leaves and the playlist it must not touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#ifdef __linux__
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#endif

#include "support.h"

namespace {

// Set in main from the path left on the command line once InitGoogleTest has taken its own flags,
// and read by every run of a case.
std::string program; // the program under test, from the command line

// Printed whole on standard output for a usage error with status 1, and for --help with status 0.
// The cases compare it byte for byte, so any change to the program's help text must be made here
// as well.
const std::string help_text =
    "HELP:\n"
    "USAGE: listsift  [original file] [filename to save to]\n"
    "Example:  listsift  c:\\music\\myplaylist.m3u  playlistcopy.m3u\n"
    "\n"
    "NOTES:\n"
    "[original filename] the playlist you want to validate. must be absolute path.\n"
    "  i.e. c:\\music\\playlist.m3u not playlist.m3u\n"
    "[filename to save to]  must have an .m3u extension, but does not\n"
    " need a path. It will be saved in the same folder as the original file.\n"
    "\n"
    "OPTIONS:\n"
    "  --report             list every entry left out of the copy, then a summary\n"
    "  --dry-run            check and list as --report does, but write nothing\n"
    "  --find-moved FOLDER  keep an entry whose file moved below FOLDER (repeatable)\n"
    "  --version            print the program's version\n"
    "  --help               print this help\n"
    "  --                   every argument after it is a file name\n";
// Expected with status 1. A playlist that is not found is reported before the save name is looked
// at, so a bad save name with a missing playlist still gives this line.
const std::string missing =
    "File does not exist, or was typed incorrectly. Try again or type ? for help\n";
// Status 2, as for the two messages below. By the cases, the m3u test is case sensitive and not
// anchored at the end: copy.M3U is refused, while copy.m3u.bak and x.m3uy are accepted.
const std::string no_extension = "File to be saved must have an .m3u extension.\n";
// Expected whenever the save name reaches the playlist's own file: by the same name, through . or
// .., by full path, through a hard or symbolic link, or through a second mount of its folder.
const std::string self_overwrite = "File to be saved must not be the original file.\n";
// Expected when the save name's folder is not the playlist's, even when that folder does not exist
// or the name is another folder's existing file; on Windows it is also given for stream names and
// other drives.
const std::string other_folder =
    "File to be saved must be in the same folder as the original file.\n";
// Printed last on a finished run, after any report lines and the summary.
const std::string done = "Validation complete.\n";
// The version text comes from a macro that the build must define for this file to compile, so the
// program and the test agree on it.
const std::string version = "listsift " LISTSIFT_VERSION "\n";

const std::string playlist =
    "#EXTM3U\n#EXTINF:1,A\na.mp3\n#EXTINF:2,B\nb.mp3\n#EXTINF:3,C\nsub/c.mp3\n";
// The copy keeps each #EXTINF line together with its entry, and every LF becomes CR LF.
const std::string cleaned = "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n#EXTINF:3,C\r\nsub/c.mp3\r\n";
// The counts are of entries, not lines: three path lines, two found and one dropped; moved stays 0
// because no --find-moved folder is given.
const std::string summary_of_party = "3 entries: 2 kept, 0 moved, 1 dropped.\n";
// The report on the playlist above, named without a folder.
const std::string reported = "party.m3u:5: missing: b.mp3\n" + summary_of_party + done;

// Every case starts from this tree. b.mp3 lies beside the working folder,
// not beside the playlist, so it must not count.
void make_music(const fs::path &work)
{
    // The sub folder gives entries and save names a second folder below the playlist's.
    fs::create_directories(work / "music" / "sub");
    // This is the one file that no run may change; expect_outcome compares its bytes after every
    // case.
    write_bytes(work / "music" / "party.m3u", playlist);
    write_bytes(work / "music" / "a.mp3", "media");
    write_bytes(work / "music" / "sub" / "c.mp3", "media");
    // This is also the file that --find-moved=.. finds from music, which turns b.mp3 into ../b.mp3
    // in that case's copy.
    write_bytes(work / "b.mp3", "media");
}

// The text as UTF-16 behind its byte-order mark, in either byte order.
std::string utf16(const std::u16string &text, bool big_endian)
{
    std::string bytes;
    // The mark U+FEFF goes in front so that the program can tell the byte order. Each code unit is
    // split on its own, so a surrogate pair stays two units and a lone surrogate passes unchanged.
    // For example, the unit 0x00E9 gives E9 00 in little-endian order and 00 E9 in big-endian
    // order.
    for (const char16_t unit : u"\uFEFF" + text) {
        const auto high = static_cast<char>(unit >> 8U);
        const auto low = static_cast<char>(unit & 0xFFU);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// A UTF-16 playlist's kept part, in three scripts and with a character
// beyond the first 65,536 (a surrogate pair), and its entry of a missing
// file.
const std::u16string utf16_kept = u"#EXTM3U\r\n#EXTINF:1,\U0001F3B5 Caf\u00E9\r\n"
                                  u"caf\u00E9 \u97F3\u697D \u041C.mp3\r\n";
// These two lines must be dropped, since gone.mp3 is never made.
const std::u16string utf16_missing = u"#EXTINF:2,Gone\r\ngone.mp3\r\n";

void make_utf16_playlist(const fs::path &work, bool big_endian)
{
    // The whole playlist sits behind one mark. The expected copy is the kept part alone in the
    // same byte order, so the program must write UTF-16 back rather than UTF-8.
    write_bytes(work / "music" / "party.m3u", utf16(utf16_kept + utf16_missing, big_endian));
    // The one entry that exists is named here by its UTF-8 bytes, so the program can find it only
    // by decoding the UTF-16 line.
    write_bytes(work / "music" / fs::u8path("caf\xC3\xA9 \xE9\x9F\xB3\xE6\xA5\xBD \xD0\x9C.mp3"),
                "media");
}

// One run of the program and what it must leave behind: the text on each stream, the exit status
// and, when copy is set, the one new or replaced file with its exact bytes.
struct cli_case {
    const char *name;
    std::vector<std::string> args; // "{work}" stands for the working folder
    // Empty means the working folder itself; "music" makes bare names such as party.m3u resolve
    // beside the playlist.
    const char *cwd;               // relative to the working folder
    // Runs after the standard tree is made and before the playlist and the tree are recorded, so
    // it may replace the playlist or add files that the run must then leave alone.
    void (*setup)(const fs::path &work);
    std::string out;
    std::string err;
    int status;
    // nullptr when the run must leave no file, in which case the folder must list exactly as it
    // did before the run.
    const char *copy; // where the copy must be, relative to the working folder
    std::string copy_bytes;
    // with_work turns '/' into '\' on Windows unless this is set, and it has no effect elsewhere.
    bool keep_slashes = false; // on Windows, pass '/' on as typed
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const cli_case &c, std::ostream *os)
{
    *os << c.name;
}

// Leaves the tree as make_music built it.
void no_setup(const fs::path &) {}

// 5,004 characters, far beyond the 255-byte limit that common file systems set for one name, so
// opening the copy fails and the program must say so on standard error with status 1.
const std::string too_long_name = std::string(5000, 'n') + ".m3u";

// The table is laid out by hand, a case to a few lines.
// clang-format off
std::vector<cli_case> cases()
{
    // These cases hold on every platform. Exit statuses are 0 for a finished run, --help or
    // --version; 1 for help after a usage error, a missing playlist or a failed open, read or
    // write; and 2 for a refused save name.
    std::vector<cli_case> all = {
        {"no arguments", {}, "", no_setup, help_text, "", 1, nullptr, ""},
        {"one argument", {"music/party.m3u"}, "", no_setup, help_text, "", 1, nullptr, ""},
        {"a lone question mark", {"?"}, "", no_setup, help_text, "", 1, nullptr, ""},
        {"question mark in the playlist path", {"music/pa?ty.m3u", "copy.m3u"}, "",
         no_setup, help_text, "", 1, nullptr, ""},
        {"question mark before an existing playlist", {"?music/party.m3u", "copy.m3u"}, "",
         no_setup, help_text, "", 1, nullptr, ""},
        {"question mark in a missing full playlist path", {"c:\\music\\?.m3u", "x.m3u"}, "",
         no_setup, help_text, "", 1, nullptr, ""},
        {"missing playlist", {"music/none.m3u", "copy.m3u"}, "", no_setup, missing, "", 1,
         nullptr, ""},
        {"missing playlist is told before a bad save name", {"music/none.m3u", "copy.txt"},
         "", no_setup, missing, "", 1, nullptr, ""},
        {"save name without m3u", {"music/party.m3u", "copy.txt"}, "", no_setup,
         no_extension, "", 2, nullptr, ""},
        {"save name test is case sensitive", {"music/party.m3u", "copy.M3U"}, "", no_setup,
         no_extension, "", 2, nullptr, ""},
        {"relative playlist path with a folder", {"music/party.m3u", "copy.m3u"}, "",
         no_setup, done, "", 0, "music/copy.m3u", cleaned},
        {"full playlist path", {"{work}/music/party.m3u", "copy.m3u"}, "", no_setup, done,
         "", 0, "music/copy.m3u", cleaned},
        {"playlist path that climbs out of the working folder", {"../party.m3u", "copy.m3u"},
         "music/sub", no_setup, done, "", 0, "music/copy.m3u", cleaned},
        {"arguments after the second change nothing",
         {"music/party.m3u", "copy.m3u", "more", "x.txt"}, "", no_setup, done, "", 0,
         "music/copy.m3u", cleaned},
        {"save name test is not anchored", {"music/party.m3u", "copy.m3u.bak"}, "",
         no_setup, done, "", 0, "music/copy.m3u.bak", cleaned},
        {"save name with m3u inside", {"music/party.m3u", "x.m3uy"}, "", no_setup, done, "",
         0, "music/x.m3uy", cleaned},
        {"save name in the same folder by dot", {"music/party.m3u", "./copy.m3u"}, "",
         no_setup, done, "", 0, "music/copy.m3u", cleaned},
        {"save name in the same folder by full path",
         {"music/party.m3u", "{work}/music/copy.m3u"}, "", no_setup, done, "", 0,
         "music/copy.m3u", cleaned},
        {"save name in the same folder through a subfolder",
         {"music/party.m3u", "sub/../copy.m3u"}, "", no_setup, done, "", 0, "music/copy.m3u",
         cleaned},
        {"save name in a subfolder", {"music/party.m3u", "sub/copy.m3u"}, "", no_setup,
         other_folder, "", 2, nullptr, ""},
        {"save name in the folder above", {"music/party.m3u", "../copy.m3u"}, "", no_setup,
         other_folder, "", 2, nullptr, ""},
        {"save name in another folder by full path",
         {"music/party.m3u", "{work}/elsewhere/copy.m3u"}, "",
         [](const fs::path &work) { fs::create_directory(work / "elsewhere"); },
         other_folder, "", 2, nullptr, ""},
        {"save name in a folder that does not exist", {"music/party.m3u", "none/copy.m3u"},
         "", no_setup, other_folder, "", 2, nullptr, ""},
        {"save name that is the playlist through a subfolder",
         {"music/party.m3u", "sub/../party.m3u"}, "", no_setup, self_overwrite, "", 2,
         nullptr, ""},
        {"save name that is a hard link to the playlist in a subfolder",
         {"music/party.m3u", "sub/hard.m3u"}, "",
         [](const fs::path &work) {
             // This is a second name for the playlist's file in another folder. The expected
             // message is self_overwrite, not other_folder, so the same-file check must come
             // before the folder check.
             fs::create_hard_link(work / "music" / "party.m3u",
                                  work / "music" / "sub" / "hard.m3u");
         },
         self_overwrite, "", 2, nullptr, ""},
        {"save name that is a file of another folder",
         {"music/party.m3u", "sub/c.m3u"}, "",
         [](const fs::path &work) { write_bytes(work / "music" / "sub" / "c.m3u", "old"); },
         other_folder, "", 2, nullptr, ""},
        {"an existing copy is replaced", {"music/party.m3u", "copy.m3u"}, "",
         [](const fs::path &work) {
             // The old file is longer than the copy, so the expected bytes show that it is
             // replaced whole rather than written over in place.
             write_bytes(work / "music" / "copy.m3u", std::string(1000, 'o'));
         },
         done, "", 0, "music/copy.m3u", cleaned},
        {"a run that keeps nothing leaves the header", {"music/party.m3u", "copy.m3u"}, "",
         [](const fs::path &work) {
             // The header line and one entry that does not exist: the copy still keeps #EXTM3U
             // though it keeps no entry.
             write_bytes(work / "music" / "party.m3u", "#EXTM3U\n#EXTINF:2,B\nb.mp3\n");
         },
         done, "", 0, "music/copy.m3u", "#EXTM3U\r\n"},
        {"entries climb out of a relative playlist folder", {"music/party.m3u", "copy.m3u"},
         "",
         [](const fs::path &work) {
             // Entries resolve from the playlist's folder. ../music/a.mp3 comes back to a.mp3 and
             // ../b.mp3 reaches the file in the working folder, so both stay, while ../../b.mp3
             // lies above the working folder and is dropped.
             write_bytes(work / "music" / "party.m3u",
                         "#EXTINF:1,A\n../music/a.mp3\n#EXTINF:2,B\n../b.mp3\n"
                         "#EXTINF:3,C\n../../b.mp3\n");
         },
         done, "", 0, "music/copy.m3u",
         "#EXTINF:1,A\r\n../music/a.mp3\r\n#EXTINF:2,B\r\n../b.mp3\r\n"},
        {"an empty playlist gives an empty copy", {"music/party.m3u", "copy.m3u"}, "",
         [](const fs::path &work) { write_bytes(work / "music" / "party.m3u", ""); }, done,
         "", 0, "music/copy.m3u", ""},
        {"a playlist as players write them", {"music/party.m3u", "copy.m3u"}, "",
         [](const fs::path &work) {
             // What players write: the UTF-8 mark, comment lines, a URL entry with its #EXTINF, a
             // #EXTVLCOPT line and a backslash path are all kept. The blank line, the whitespace
             // line, b.mp3 and missing.mp3 are dropped, and the %20 entry is kept because it finds
             // the file with a space.
             write_bytes(work / "music" / "party.m3u",
                         "\xEF\xBB\xBF#EXTM3U\r\n#PLAYLIST:Mix\r\n#EXTINF:2,B\r\nb.mp3\r\n\r\n"
                         "#EXTINF:-1,Radio\r\nhttp://radio.example/live\r\n"
                         "#EXTINF:1,A\r\n#EXTVLCOPT:start-time=5\r\na.mp3\r\n"
                         "  \r\nsub\\c.mp3\r\nsub/with%20space.mp3\r\nmissing.mp3\r\n");
             // The file that the percent-escaped entry names once %20 is read as a space.
             write_bytes(work / "music" / "sub" / "with space.mp3", "media");
         },
         done, "", 0, "music/copy.m3u",
         "\xEF\xBB\xBF#EXTM3U\r\n#PLAYLIST:Mix\r\n#EXTINF:-1,Radio\r\nhttp://radio.example/live\r\n"
         "#EXTINF:1,A\r\n#EXTVLCOPT:start-time=5\r\na.mp3\r\nsub\\c.mp3\r\n"
         "sub/with%20space.mp3\r\n"},
        {"CR-only line ends", {"music/party.m3u", "copy.m3u"}, "",
         [](const fs::path &work) {
             // Each lone CR ends a line and becomes CR LF in the copy; b.mp3 and its #EXTINF line
             // go.
             write_bytes(work / "music" / "party.m3u",
                         "#EXTM3U\r#EXTINF:1,A\ra.mp3\r#EXTINF:2,B\rb.mp3\r");
         },
         done, "", 0, "music/copy.m3u", "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n"},
        {"a UTF-16 LE playlist", {"music/party.m3u", "copy.m3u"}, "",
         [](const fs::path &work) { make_utf16_playlist(work, false); },
         done, "", 0, "music/copy.m3u", utf16(utf16_kept, false)},
        {"a UTF-16 BE playlist", {"music/party.m3u", "copy.m3u"}, "",
         [](const fs::path &work) { make_utf16_playlist(work, true); },
         done, "", 0, "music/copy.m3u", utf16(utf16_kept, true)},
        {"bare playlist name", {"party.m3u", "copy.m3u"}, "music", no_setup, done, "", 0,
         "music/copy.m3u", cleaned},
        {"bare playlist name where no such file is", {"party.m3u", "copy.m3u"}, "", no_setup,
         missing, "", 1, nullptr, ""},
        {"playlist path naming a folder", {"music/sub", "copy.m3u"}, "", no_setup, "",
         "couldn't open file", 1, nullptr, ""},
        {"copy that cannot be created", {"music/party.m3u", "taken.m3u"}, "",
         [](const fs::path &work) { fs::create_directory(work / "music" / "taken.m3u"); },
         "", "couldn't open file", 1, nullptr, ""},
        {"bare playlist name with a save name in another folder",
         {"party.m3u", "sub/copy.m3u"}, "music", no_setup, other_folder, "", 2, nullptr, ""},
        {"output path too long", {"music/party.m3u", too_long_name}, "", no_setup, "",
         "couldn't open file", 1, nullptr, ""},
        {"save name that is the playlist", {"music/party.m3u", "party.m3u"}, "", no_setup,
         self_overwrite, "", 2, nullptr, ""},
        {"save name that is the playlist by dot", {"music/party.m3u", "./party.m3u"}, "",
         no_setup, self_overwrite, "", 2, nullptr, ""},
        {"save name that is the playlist by dot dot",
         {"music/party.m3u", "../music/party.m3u"}, "", no_setup, self_overwrite, "", 2,
         nullptr, ""},
        {"save name that is the playlist by full path",
         {"music/party.m3u", "{work}/music/party.m3u"}, "", no_setup, self_overwrite, "", 2,
         nullptr, ""},
        {"save name that is a hard link to the playlist", {"music/party.m3u", "hard.m3u"},
         "",
         [](const fs::path &work) {
             // The link is in the same folder, so only the same-file check can refuse it.
             fs::create_hard_link(work / "music" / "party.m3u", work / "music" / "hard.m3u");
         },
         self_overwrite, "", 2, nullptr, ""},
        {"report before the names", {"--report", "party.m3u", "copy.m3u"}, "music", no_setup,
         reported, "", 0, "music/copy.m3u", cleaned},
        {"report between the names", {"party.m3u", "--report", "copy.m3u"}, "music", no_setup,
         reported, "", 0, "music/copy.m3u", cleaned},
        {"report after the names", {"party.m3u", "copy.m3u", "--report"}, "music", no_setup,
         reported, "", 0, "music/copy.m3u", cleaned},
        {"report names the playlist as typed", {"music/party.m3u", "copy.m3u", "--report"}, "",
         no_setup, "music/party.m3u:5: missing: b.mp3\n" + summary_of_party + done, "", 0,
         "music/copy.m3u", cleaned, true},
        {"dry run before the names", {"--dry-run", "party.m3u", "copy.m3u"}, "music", no_setup,
         reported, "", 0, nullptr, ""},
        {"dry run between the names", {"party.m3u", "--dry-run", "copy.m3u"}, "music",
         no_setup, reported, "", 0, nullptr, ""},
        {"dry run after the names, with report", {"party.m3u", "copy.m3u", "--dry-run",
         "--report"}, "music", no_setup, reported, "", 0, nullptr, ""},
        {"dry run leaves an existing copy", {"party.m3u", "old.m3u", "--dry-run"}, "music",
         [](const fs::path &work) { write_bytes(work / "music" / "old.m3u", "old"); },
         reported, "", 0, "music/old.m3u", "old"},
        {"help before the names", {"--help", "party.m3u", "copy.m3u"}, "music", no_setup,
         help_text, "", 0, nullptr, ""},
        {"help between the names", {"party.m3u", "--help", "copy.m3u"}, "music", no_setup,
         help_text, "", 0, nullptr, ""},
        {"help after the names", {"party.m3u", "copy.m3u", "--help"}, "music", no_setup,
         help_text, "", 0, nullptr, ""},
        {"help alone", {"--help"}, "", no_setup, help_text, "", 0, nullptr, ""},
        {"version alone", {"--version"}, "", no_setup, version, "", 0, nullptr, ""},
        {"version after the names", {"party.m3u", "copy.m3u", "--version"}, "music", no_setup,
         version, "", 0, nullptr, ""},
        {"version between the names", {"party.m3u", "--version", "copy.m3u"}, "music",
         no_setup, version, "", 0, nullptr, ""},
        {"unknown option before the names", {"--quiet", "party.m3u", "copy.m3u"}, "music",
         no_setup, help_text, "", 1, nullptr, ""},
        {"unknown option between the names", {"party.m3u", "--quiet", "copy.m3u"}, "music",
         no_setup, help_text, "", 1, nullptr, ""},
        {"unknown option after the names", {"party.m3u", "copy.m3u", "--quiet"}, "music",
         no_setup, help_text, "", 1, nullptr, ""},
        {"unknown option beside help", {"--help", "--quiet"}, "", no_setup, help_text, "", 1,
         nullptr, ""},
        {"a value for an option that takes none", {"party.m3u", "copy.m3u", "--report=yes"},
         "music", no_setup, help_text, "", 1, nullptr, ""},
        {"a value for help", {"--help=all"}, "", no_setup, help_text, "", 1, nullptr, ""},
        {"find-moved after the names, over a folder without the file",
         {"party.m3u", "copy.m3u", "--find-moved", "."}, "music", no_setup, done, "", 0,
         "music/copy.m3u", cleaned},
        {"find-moved with = between the names finds the file above",
         {"party.m3u", "--find-moved=..", "copy.m3u"}, "music", no_setup, done, "", 0,
         "music/copy.m3u",
         "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n#EXTINF:2,B\r\n../b.mp3\r\n"
         "#EXTINF:3,C\r\nsub/c.mp3\r\n"},
        {"find-moved with an empty folder", {"party.m3u", "copy.m3u", "--find-moved="}, "music",
         no_setup, help_text, "", 1, nullptr, ""},
        {"find-moved without its folder", {"party.m3u", "copy.m3u", "--find-moved"}, "music",
         no_setup, help_text, "", 1, nullptr, ""},
        {"options and one name", {"--report", "party.m3u", "--dry-run"}, "music", no_setup,
         help_text, "", 1, nullptr, ""},
        {"double dash before the names", {"--", "party.m3u", "copy.m3u"}, "music", no_setup,
         done, "", 0, "music/copy.m3u", cleaned},
        {"double dash makes a name of an option", {"party.m3u", "--", "--report.m3u"}, "music",
         no_setup, done, "", 0, "music/--report.m3u", cleaned},
        {"options before a double dash count", {"--report", "--", "party.m3u", "copy.m3u"},
         "music", no_setup, reported, "", 0, "music/copy.m3u", cleaned},
        {"a name beginning with a dash", {"-party.m3u", "-copy.m3u"}, "music",
         [](const fs::path &work) { write_bytes(work / "music" / "-party.m3u", playlist); },
         done, "", 0, "music/-copy.m3u", cleaned},
        {"a lone dash is a name", {"-", "copy.m3u"}, "music", no_setup, missing, "", 1,
         nullptr, ""},
        {"report keeps the missing playlist's message", {"--report", "none.m3u", "copy.m3u"},
         "music", no_setup, missing, "", 1, nullptr, ""},
        {"dry run keeps the save name's check", {"--dry-run", "party.m3u", "copy.txt"},
         "music", no_setup, no_extension, "", 2, nullptr, ""},
        {"dry run keeps the self-overwrite check", {"--dry-run", "party.m3u", "party.m3u"},
         "music", no_setup, self_overwrite, "", 2, nullptr, ""},
        {"dry run keeps the folder check", {"--dry-run", "party.m3u", "sub/copy.m3u"},
         "music", no_setup, other_folder, "", 2, nullptr, ""},
        {"dry run keeps the question mark rule", {"--dry-run", "pa?ty.m3u", "copy.m3u"},
         "music", no_setup, help_text, "", 1, nullptr, ""},
        {"report of UTF-8 and Windows-1252 lines", {"party.m3u", "copy.m3u", "--report"},
         "music",
         [](const fs::path &work) {
             write_bytes(work / "music" / "party.m3u",
                         "#EXTM3U\n\n#EXTINF:1,A\nCaf\xC3\xA9 \xE9\x9F\xB3.mp3\n"
                         "Caf\xE9 \x80 \x81\x9F.mp3\na.mp3\n  \t\n"
                         "http://radio.example/live\n");
         },
         "party.m3u:4: missing: Caf\xC3\xA9 \xE9\x9F\xB3.mp3\n"
         "party.m3u:5: missing: Caf\xC3\xA9 \xE2\x82\xAC \\x81\xC5\xB8.mp3\n"
         "4 entries: 2 kept, 0 moved, 2 dropped.\n" + done, "", 0, "music/copy.m3u",
         "#EXTM3U\r\na.mp3\r\nhttp://radio.example/live\r\n"},
        {"report of a marked UTF-8 line with a stray byte", {"party.m3u", "copy.m3u", "--report"},
         "music",
         [](const fs::path &work) {
             // Behind the UTF-8 mark, the stray byte is shown as an escape and the valid bytes
             // around it pass unchanged, rather than the whole line being read another way as the
             // unmarked case above is. The copy keeps the mark even though it keeps nothing else.
             write_bytes(work / "music" / "party.m3u", "\xEF\xBB\xBF" "a\xFF\xC3\xA9.mp3\r\n");
         },
         "party.m3u:1: missing: a\\xFF\xC3\xA9.mp3\n"
         "1 entries: 0 kept, 0 moved, 1 dropped.\n" + done, "", 0, "music/copy.m3u",
         "\xEF\xBB\xBF"},
        {"report of a UTF-16 playlist", {"party.m3u", "copy.m3u", "--report"}, "music",
         [](const fs::path &work) {
             // This makes the existing file, and the playlist is then replaced by one with two
             // more dropped entries.
             make_utf16_playlist(work, false);
             // The lone 0xD800 is reported as the escaped bytes of its three-byte form: put_utf8
             // gives 0xE0|0xD, then 0x80|0x20, then 0x80, that is ED A0 80. The copy still holds
             // exactly the kept UTF-16 units.
             write_bytes(work / "music" / "party.m3u",
                         utf16(utf16_kept + utf16_missing +
                               u"#EXTINF:3,\u97F3\r\n\u97F3\u697D \xE9.mp3\r\n" +
                               std::u16string(1, char16_t{0xD800}) + u".mp3\r\n",
                               false));
         },
         "party.m3u:5: missing: gone.mp3\n"
         "party.m3u:7: missing: \xE9\x9F\xB3\xE6\xA5\xBD \xC3\xA9.mp3\n"
         "party.m3u:8: missing: \\xED\\xA0\\x80.mp3\n"
         "4 entries: 1 kept, 0 moved, 3 dropped.\n" + done, "", 0, "music/copy.m3u",
         utf16(utf16_kept, false)},
        {"report of a CR-only playlist", {"party.m3u", "copy.m3u", "--report"}, "music",
         [](const fs::path &work) {
             write_bytes(work / "music" / "party.m3u",
                         "#EXTM3U\r#EXTINF:1,A\ra.mp3\r\r#EXTINF:2,B\rb.mp3\rgone.mp3");
         },
         "party.m3u:6: missing: b.mp3\nparty.m3u:7: missing: gone.mp3\n"
         "3 entries: 1 kept, 0 moved, 2 dropped.\n" + done, "", 0, "music/copy.m3u",
         "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n"},
        {"report of a path line holding NUL", {"party.m3u", "copy.m3u", "--report"}, "music",
         [](const fs::path &work) {
             // The explicit length of 37 keeps the NUL inside a\0.mp3, where a C string would
             // stop. That line is reported as not a name and counted as dropped together with its
             // #EXTINF line.
             write_bytes(work / "music" / "party.m3u",
                         std::string("#EXTINF:1,A\na\0.mp3\n#EXTINF:1,A\na.mp3\n", 37));
         },
         "party.m3u:2: not a name\n2 entries: 1 kept, 0 moved, 1 dropped.\n" + done, "", 0,
         "music/copy.m3u", "#EXTINF:1,A\r\na.mp3\r\n"},
        {"report with nothing left out", {"party.m3u", "copy.m3u", "--report"}, "music",
         [](const fs::path &work) { write_bytes(work / "music" / "party.m3u", "#EXTM3U\n"); },
         "0 entries: 0 kept, 0 moved, 0 dropped.\n" + done, "", 0, "music/copy.m3u",
         "#EXTM3U\r\n"},
    };
#ifdef _WIN32
    // Windows-only expectations: arguments are not wildcard-expanded, forward slashes work like
    // backslashes, the same-file check ignores letter case while the m3u test does not, and stream
    // names, other drives and the drive's root count as other folders.
    const std::vector<cli_case> windows = {
        {"an asterisk in the playlist path is not expanded", {"music/*.m3u", "copy.m3u"},
         "", no_setup, missing, "", 1, nullptr, ""},
        {"a playlist path with forward slashes", {"music/party.m3u", "copy.m3u"}, "",
         no_setup, done, "", 0, "music/copy.m3u", cleaned, true},
        {"a full playlist path with forward slashes", {"{work}/music/party.m3u", "copy.m3u"},
         "", no_setup, done, "", 0, "music/copy.m3u", cleaned, true},
        {"save name that is the playlist in other letter case",
         {"music/party.m3u", "PARTY.M3U"}, "", no_setup, no_extension, "", 2, nullptr, ""},
        {"save name that is the playlist in other letter case with m3u",
         {"music/party.m3u", "PARTY.m3u"}, "", no_setup, self_overwrite, "", 2, nullptr, ""},
        {"save name that is the playlist with forward slashes",
         {"music/party.m3u", "../music/party.m3u"}, "", no_setup, self_overwrite, "", 2,
         nullptr, "", true},
        {"a playlist path in its long form holds a question mark",
         {"\\\\?\\{work}/music/party.m3u", "copy.m3u"}, "", no_setup, done, "", 0,
         "music/copy.m3u", cleaned},
        {"question mark in the save name cannot be a file name",
         {"music/party.m3u", "c?.m3u"}, "", no_setup, "", "couldn't open file", 1, nullptr,
         ""},
        {"save name that is a stream of the playlist",
         {"music/party.m3u", "party.m3u:copy.m3u"}, "", no_setup, other_folder, "", 2,
         nullptr, ""},
        {"save name that is a stream of a new file", {"music/party.m3u", "new.m3u:copy.m3u"},
         "", no_setup, other_folder, "", 2, nullptr, ""},
        {"save name on another drive", {"music/party.m3u", "m:\\copy.m3u"}, "", no_setup,
         other_folder, "", 2, nullptr, ""},
        {"save name at the root of the drive", {"music/party.m3u", "\\copy.m3u"}, "",
         no_setup, other_folder, "", 2, nullptr, ""},
    };
    // Case names must stay unique across both lists, since GoogleTest refuses two parameters with
    // the same name.
    all.insert(all.end(), windows.begin(), windows.end());
#else
    // POSIX-only expectations: links are followed to the file or folder they reach, ? and : are
    // plain name characters, composed and decomposed spellings of a name match, and special files
    // force write and read failures.
    const std::vector<cli_case> posix = {
        {"save name that is a symbolic link to the playlist",
         {"music/party.m3u", "link.m3u"}, "",
         [](const fs::path &work) {
             // The link target is relative and resolves from the link's folder to party.m3u
             // itself.
             fs::create_symlink("party.m3u", work / "music" / "link.m3u");
         },
         self_overwrite, "", 2, nullptr, ""},
        {"an existing playlist with a question mark in its name is run",
         {"music/mix?.m3u", "copy.m3u"}, "",
         [](const fs::path &work) { write_bytes(work / "music" / "mix?.m3u", playlist); },
         done, "", 0, "music/copy.m3u", cleaned},
        {"a name with a dot before its colon is no stream", {"music/party.m3u", "copy.m3u"},
         "",
         [](const fs::path &work) {
             // Each line has a dot before its colon, so none is taken as a URL or a stream. Only
             // a.mp3:x, which exists, is kept, and mms.2:x is dropped as a missing file.
             write_bytes(work / "music" / "party.m3u", "a.mp3:x\nb.mp3:x\nmms.2:x\n");
             write_bytes(work / "music" / "a.mp3:x", "media");
         },
         done, "", 0, "music/copy.m3u", "a.mp3:x\r\n"},
        {"save name through a link to the same folder", {"music/party.m3u", "here/copy.m3u"},
         "",
         [](const fs::path &work) { fs::create_directory_symlink(".", work / "music" / "here"); },
         done, "", 0, "music/copy.m3u", cleaned},
        {"save name through a link to another folder", {"music/party.m3u", "away/copy.m3u"},
         "",
         [](const fs::path &work) { fs::create_directory_symlink("..", work / "music" / "away"); },
         other_folder, "", 2, nullptr, ""},
        {"save name in the root folder", {"music/party.m3u", "/copy.m3u"}, "", no_setup,
         other_folder, "", 2, nullptr, ""},
        {"question mark in the save name is a plain character",
         {"music/party.m3u", "c?.m3u"}, "", no_setup, done, "", 0, "music/c?.m3u", cleaned},
        {"a library in decomposed form and a composed playlist",
         {"music/party.m3u", "copy.m3u"}, "",
         [](const fs::path &work) {
             // The library file's name is written in decomposed form. The playlist's first three
             // spellings of it all find it, while the name with " 2" and b.mp3 are dropped.
             write_bytes(work / "music" / "Jo\xCC\x81ga.mp3", "media");
             write_bytes(work / "music" / "party.m3u",
                         "J\xC3\xB3ga.mp3\nJ%C3%B3ga.mp3\nJ\xF3ga.mp3\nJ\xC3\xB3ga 2.mp3\n"
                         "b.mp3\na.mp3\n");
         },
         done, "", 0, "music/copy.m3u",
         "J\xC3\xB3ga.mp3\r\nJ%C3%B3ga.mp3\r\nJ\xF3ga.mp3\r\na.mp3\r\n"},
        {"a composed library and a playlist in decomposed form",
         {"music/party.m3u", "copy.m3u"}, "",
         [](const fs::path &work) {
             // Here the library is composed and the playlist decomposed; both the plain and the
             // percent-escaped line find the file.
             write_bytes(work / "music" / "J\xC3\xB3ga.mp3", "media");
             write_bytes(work / "music" / "party.m3u",
                         "Jo\xCC\x81ga.mp3\nJo%CC%81ga.mp3\nJo\xCC\x81ga 2.mp3\n");
         },
         done, "", 0, "music/copy.m3u", "Jo\xCC\x81ga.mp3\r\nJo%CC%81ga.mp3\r\n"},
        {"a full disk", {"music/party.m3u", "full.m3u"}, "",
         [](const fs::path &work) {
             // /dev/full opens for writing but fails every write for lack of space, so the copy is
             // never completed. The link is part of the recorded tree, which therefore stays
             // unchanged.
             fs::create_symlink("/dev/full", work / "music" / "full.m3u");
         },
         "", "couldn't write file", 1, nullptr, ""},
        {"a playlist that cannot be read", {"music/mem.m3u", "copy.m3u"}, "",
         [](const fs::path &work) {
             // The link names /proc/self/mem, so it resolves to the memory of the process that
             // opens it, here the program itself. That file opens, but reading it from offset 0
             // fails, which gives the read error.
             fs::create_symlink("/proc/self/mem", work / "music" / "mem.m3u");
         },
         "", "couldn't read file", 1, nullptr, ""},
    };
    all.insert(all.end(), posix.begin(), posix.end());
#endif
    return all;
}
// clang-format on

// The program's console output uses the platform's line ends.
std::string console_text(std::string text)
{
#ifdef _WIN32
    // Each LF becomes CR LF. The search resumes two bytes past the replaced spot so that the
    // inserted LF is not found again: "a\nb" becomes "a\r\nb" and the next search starts at index
    // 3.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\r\n");
#endif
    return text;
}

// Only the first {work} is replaced, by the folder's generic form with forward slashes; on Windows
// every slash is then turned into a backslash unless the case keeps them as typed.
std::string with_work(std::string arg, const fs::path &work, bool keep_slashes)
{
    const std::string mark = "{work}";
    const std::size_t at = arg.find(mark);
    if (at != std::string::npos)
        arg.replace(at, mark.size(), work.generic_string());
#ifdef _WIN32
    if (!keep_slashes)
        std::replace(arg.begin(), arg.end(), '/', '\\');
#else
    (void)keep_slashes;
#endif
    return arg;
}

run_result run_case(const cli_case &c, const fs::path &work, const fs::path &scratch)
{
    std::vector<std::string> args;
    for (const auto &arg : c.args)
        args.push_back(with_work(arg, work, c.keep_slashes));
    // The run happens in work/cwd. scratch, the folder for output captures, lies beside work, so
    // capture files never show in the tree the case checks.
    return run_program(program, args, work / c.cwd, scratch);
}

// tree: the working folder before the run.
void expect_outcome(const cli_case &c, const run_result &run, const fs::path &work,
                    const std::string &playlist_before, std::vector<std::string> tree)
{
    // Standard output is compared after the platform's line ends are applied, while standard error
    // is compared exactly as written.
    EXPECT_EQ(run.out, console_text(c.out));
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    // Every case, refused or failed included, must leave the playlist's bytes exactly as they were
    // after setup.
    EXPECT_EQ(read_bytes(work / "music" / "party.m3u"), playlist_before);
    // When a copy is expected, its path joins the earlier tree if it is new; a replaced copy is
    // already listed. The list is then sorted so that its order matches list_tree's.
    if (c.copy != nullptr) {
        EXPECT_EQ(read_bytes(work / c.copy), c.copy_bytes);
        if (std::find(tree.begin(), tree.end(), c.copy) == tree.end())
            tree.emplace_back(c.copy);
        std::sort(tree.begin(), tree.end());
    }
    // Without a copy, the tree must be exactly the one from before the run, so no stray or partial
    // file may be left after a refusal or a failure.
    EXPECT_EQ(list_tree(work), tree) << "a file was made where none belongs";
}

// Makes the working folder "work" below the test's folder, with the music
// tree, and returns the folder for the output captures beside it.
fs::path make_work(const fs::path &test_folder)
{
    // Both folders live under the test's own folder, so every case starts from the same fresh
    // tree.
    fs::path scratch = test_folder / "scratch";
    fs::create_directories(scratch);
    make_music(test_folder / "work");
    return scratch;
}

using Program = folder_test<cli_case>;

// Each case gets its own temporary folder from the fixture, so cases cannot see each other's
// files. The playlist and the tree are recorded after setup, since setup may change either of
// them.
TEST_P(Program, Run)
{
    const cli_case &c = GetParam();
    const fs::path work = temp.path / "work";
    const fs::path scratch = make_work(temp.path);
    c.setup(work);
    const std::string playlist_before = read_bytes(work / "music" / "party.m3u");
    const std::vector<std::string> tree = list_tree(work);

    const run_result run = run_case(c, work, scratch);
    expect_outcome(c, run, work, playlist_before, tree);
}

// GoogleTest takes only letters, digits and underscores in parameter names, so each descriptive
// name passes through case_name.
INSTANTIATE_TEST_SUITE_P(Cases, Program, testing::ValuesIn(cases()),
                         [](const auto &info) { return case_name(info.param.name); });

// Every file's and folder's bytes and modification time below root.
std::vector<std::string> snapshot(const fs::path &root)
{
    // Each entry joins the name, the raw tick count of its modification time and either the file's
    // bytes or the word "folder", so comparing two snapshots shows any file that was added,
    // removed, rewritten or touched.
    std::vector<std::string> seen;
    for (const auto &name : list_tree(root)) {
        const fs::path path = root / fs::u8path(name);
        const auto time = fs::last_write_time(path).time_since_epoch().count();
        seen.push_back(name + " " + std::to_string(time) + " " +
                       (fs::is_directory(path) ? std::string("folder") : read_bytes(path)));
    }
    return seen;
}

// Sets every time an hour back, so that any write shows. Windows sets no
// folder's time this way; a folder's own recent time still shows a name
// made or removed in it.
void age_tree(const fs::path &root)
{
    // An hour back ensures that a write during the run, which stamps the current time, differs
    // from the aged time whatever the clock's resolution.
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Setting a folder's time may fail, and that error is kept here and ignored. The overload
    // without an error code throws for a file, so a file whose time cannot be set fails the test.
    std::error_code folder_refused;
    for (const auto &name : list_tree(root)) {
        const fs::path path = root / fs::u8path(name);
        if (fs::is_directory(path))
            fs::last_write_time(path, then, folder_refused);
        else
            fs::last_write_time(path, then);
    }
}

// The test runs once with a save name that exists and once with one that does not; neither may be
// created, truncated or touched. Each name gets a fresh temporary folder, so the two runs share
// nothing.
TEST(DryRun, LeavesTheFolderAsItWasByteForByteAndTimeForTime)
{
    for (const char *save_name : {"old.m3u", "new.m3u"}) {
        temp_folder temp;
        const fs::path work = temp.path / "work";
        const fs::path scratch = make_work(temp.path);
        write_bytes(work / "music" / "old.m3u", "old copy");
        // Aging after the last write, with the snapshot taken right after, means the snapshot
        // holds the old times, which any write by the program would change.
        age_tree(work);
        const std::vector<std::string> before = snapshot(work);

        // The report is still expected, since a dry run checks and lists entries as --report does.
        const run_result run =
            run_program(program, {"--dry-run", "party.m3u", save_name}, work / "music", scratch);
        EXPECT_EQ(run.out, console_text(reported));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        // The save name is streamed so that a failure tells which of the two runs changed the
        // folder.
        EXPECT_EQ(snapshot(work), before) << save_name;
    }
}

#ifdef __linux__
// The playlist's folder seen a second time through a mount: bound inside
// itself (the same device and inodes), or through an overlay, a stacked
// file system that shows each file of the folder under its inode number on
// a device of its own. Mounting needs root; the mount is gone before the
// folder is looked at.
enum class second_view { bound_inside, overlay_beside };

// A command-line case paired with the mount it needs; the case's arguments reach the playlist
// through that mount.
struct mount_case {
    second_view view;
    cli_case run;
};

void PrintTo(const mount_case &c, std::ostream *os)
{
    *os << c.run.name;
}

// The bind point lies inside music, so bound/party.m3u is music's own file seen again; the overlay
// point, stacked, sits beside music in the working folder.
fs::path mount_point(second_view view, const fs::path &work)
{
    return view == second_view::bound_inside ? work / "music" / "bound" : work / "stacked";
}

// An empty string, or why the mount could not be made.
std::string mount_view(second_view view, const fs::path &work)
{
    const fs::path point = mount_point(view, work);
    int result = 0;
    if (view == second_view::bound_inside) {
        // MS_BIND shows music again at the point with the same device and inode numbers.
        result = mount((work / "music").c_str(), point.c_str(), nullptr, MS_BIND, nullptr);
    } else {
        // music is the upper of the two lower layers, so the overlay shows music's files. With no
        // upper layer an overlay can only be read, hence MS_RDONLY.
        const std::string layers =
            "lowerdir=" + (work / "music").string() + ":" + (work / "empty").string();
        result = mount("overlay", point.c_str(), "overlay", MS_RDONLY, layers.c_str());
    }
    // errno is read right after the failed mount; its text becomes the reason given when the case
    // is skipped.
    return result == 0 ? "" : std::strerror(errno);
}

// Detaches the mount when the scope ends, even if run_case throws, so neither the later tree check
// nor the removal of the temporary folder goes through it. MNT_DETACH lets the unmount go ahead
// even while the point is still in use.
struct unmount_at_exit {
    fs::path point;
    bool mounted;
    ~unmount_at_exit()
    {
        if (mounted)
            (void)umount2(point.c_str(), MNT_DETACH);
    }
    // Copying is deleted so that one mount is never unmounted twice.
    unmount_at_exit(const unmount_at_exit &) = delete;
    unmount_at_exit &operator=(const unmount_at_exit &) = delete;
};

// clang-format off
const std::vector<mount_case> mount_cases = {
    {second_view::bound_inside,
     {"save name that is the playlist in its folder bound inside itself",
      {"music/party.m3u", "bound/party.m3u"}, "", no_setup, self_overwrite, "", 2, nullptr, ""}},
    {second_view::bound_inside,
     {"save name in the playlist's folder bound inside itself",
      {"music/party.m3u", "bound/copy.m3u"}, "", no_setup, done, "", 0, "music/copy.m3u",
      cleaned}},
    {second_view::overlay_beside,
     {"playlist read through an overlay, save name the file beneath",
      {"stacked/party.m3u", "{work}/music/party.m3u"}, "", no_setup, self_overwrite, "", 2,
      nullptr, ""}},
    {second_view::overlay_beside,
     {"playlist read beneath an overlay, save name the file through it",
      {"music/party.m3u", "{work}/stacked/party.m3u"}, "", no_setup, self_overwrite, "", 2,
      nullptr, ""}},
};
// clang-format on

using MountedProgram = folder_test<mount_case>;

TEST_P(MountedProgram, Run)
{
    const mount_case &c = GetParam();
    const fs::path work = temp.path / "work";
    const fs::path scratch = make_work(temp.path);
    // The overlay's empty layer and the mount point are made before the tree is recorded, so both
    // count as belonging to the tree.
    fs::create_directory(work / "empty");
    const fs::path point = mount_point(c.view, work);
    fs::create_directory(point);
    const std::string playlist_before = read_bytes(work / "music" / "party.m3u");
    const std::vector<std::string> tree = list_tree(work);

    const std::string refusal = mount_view(c.view, work);
    // Without root the mount fails, and the case is skipped rather than failed.
    if (!refusal.empty())
        GTEST_SKIP() << "no mount could be made (" << refusal << "); mounting needs root";
    // run is declared outside the block so that it outlives the unmount. The mount must be gone
    // before expect_outcome lists the tree, or the listing would pass through it and see music's
    // files a second time.
    run_result run{};
    {
        const unmount_at_exit unmount{point, true};
        run = run_case(c.run, work, scratch);
    }
    expect_outcome(c.run, run, work, playlist_before, tree);
}

INSTANTIATE_TEST_SUITE_P(Cases, MountedProgram, testing::ValuesIn(mount_cases),
                         [](const auto &info) { return case_name(info.param.run.name); });
#endif

} // namespace

int main(int argc, char **argv)
{
    // InitGoogleTest removes its own flags first, so test_paths sees only the program's path, and
    // program is set before RUN_ALL_TESTS starts any case.
    testing::InitGoogleTest(&argc, argv);
    const std::vector<std::string> paths = test_paths(argc, argv, "e2e_test PROGRAM", 1);
    program = program_path(paths[0]);
    return RUN_ALL_TESTS();
}
