// The platform's path rules as the program relies on them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/copy_rules.h"
#include "platform/entry_rules.h"
#include "platform/path.h"
#include "platform/windows_rules.h"
#include "platform/normalize.h"
#include "platform/entries.h"
#include "text.h"
#include "support.h"

namespace {

using namespace std::string_literals;
using platform::native_string;
using platform::presence;

#ifdef _WIN32
// SEP is the platform's separator as a string literal, pasted into test paths at compile time so
// each row reads the same on both platforms.
#define SEP "\\"
#else
#define SEP "/"
#endif

// Test paths are ASCII, so they widen character by character.
native_string native(const std::string &ascii)
{
    return native_string(ascii.begin(), ascii.end());
}

// A path, whether path_has_folder should find a folder part in it, and the folder_of result
// expected when it does.
struct cut_case {
    std::string path;
    bool has_folder;
    std::string folder;
};

TEST(Path, FolderPartAndCut)
{
    // On Windows folder_of answers with backslashes whatever the input used, keeps the separator
    // of a root (c:\, a bare \, or the share of a UNC path) and leaves a drive-relative "c:" bare;
    // on POSIX a backslash is an ordinary character, so "a\b.m3u" has no folder part.
    const std::vector<cut_case> cases = {
        {"party.m3u", false, ""},
        {"lists" SEP "party.m3u", true, "lists"},
        {"a" SEP "b" SEP "party.m3u", true, "a" SEP "b"},
#ifdef _WIN32
        {"c:\\music\\party.m3u", true, "c:\\music"},
        {"c:/music/party.m3u", true, "c:\\music"},
        {"lists/party.m3u", true, "lists"},
        {"c:\\party.m3u", true, "c:\\"},
        {"c:party.m3u", true, "c:"},
        {"\\party.m3u", true, "\\"},
        {"\\\\server\\share\\party.m3u", true, "\\\\server\\share\\"},
#else
        {"/x.m3u", true, "/"},
        {"/music/party.m3u", true, "/music"},
        {"./party.m3u", true, "."},
        {"a\\b.m3u", false, ""},
#endif
    };
    // folder_of is asked only of paths that have a folder part.
    for (const auto &c : cases) {
        EXPECT_EQ(platform::path_has_folder(native(c.path)), c.has_folder) << c.path;
        if (c.has_folder) {
            EXPECT_TRUE(platform::folder_of(native(c.path)) == native(c.folder)) << c.path;
        }
    }
}

struct join_case {
    std::string folder;
    std::string name;
    std::string joined;
};

TEST(Path, Join)
{
    // An absolute name replaces the folder; on Windows a root-relative name keeps the folder's
    // drive or UNC share; and ".." is carried through unresolved in every row.
    const std::vector<join_case> cases = {
        {"music", "copy.m3u", "music" SEP "copy.m3u"},
        {"a" SEP "b", "sub" SEP "c.m3u", "a" SEP "b" SEP "sub" SEP "c.m3u"},
        {"music", "../c.m3u", "music" SEP ".." SEP "c.m3u"},
#ifdef _WIN32
        {"c:\\music", "d:\\other\\c.m3u", "d:\\other\\c.m3u"},
        {"c:\\music", "\\root.m3u", "c:\\root.m3u"},
        {"\\\\server\\share\\music", "\\root.m3u", "\\\\server\\share\\root.m3u"},
        {"c:\\", "c.m3u", "c:\\c.m3u"},
        {"lists", "..\\a.mp3", "lists\\..\\a.mp3"},
#else
        {"/", "c.m3u", "/c.m3u"},
        {"music", "/tmp/c.m3u", "/tmp/c.m3u"},
#endif
    };
    for (const auto &c : cases)
        EXPECT_TRUE(platform::join_path(native(c.folder), native(c.name)) == native(c.joined))
            << c.folder << " + " << c.name;
}

TEST(Path, SameFileUnderAnotherSpelling)
{
    temp_folder temp;
    const fs::path music = temp.path / "music";
    fs::create_directory(music);
    write_bytes(music / "party.m3u", "#EXTM3U\n");
    write_bytes(music / "other.m3u", "#EXTM3U\n");
    // The hard link is a second name for the same file, which is_same_file must still recognise.
    fs::create_hard_link(music / "party.m3u", music / "hard.m3u");
    // is_same_file compares the open stream with the file a path names, so spellings through ".",
    // ".." and a hard link all match, while another file or a path naming nothing does not.
    std::FILE *open = platform::open_file((music / "party.m3u").native(), "rb");
    ASSERT_NE(open, nullptr);
    const native_string &base = music.native();
    EXPECT_TRUE(platform::is_same_file(open, base + native(SEP "party.m3u")));
    EXPECT_TRUE(platform::is_same_file(open, base + native(SEP "." SEP "party.m3u")));
    EXPECT_TRUE(platform::is_same_file(open, base + native(SEP ".." SEP "music" SEP "party.m3u")));
    EXPECT_TRUE(platform::is_same_file(open, base + native(SEP "hard.m3u")));
    EXPECT_FALSE(platform::is_same_file(open, base + native(SEP "other.m3u")));
    EXPECT_FALSE(platform::is_same_file(open, base + native(SEP "absent.m3u")));
#ifdef _WIN32
    // Windows names are case-insensitive and accept forward slashes, so both of these still name
    // party.m3u.
    EXPECT_TRUE(platform::is_same_file(open, base + native("\\PARTY.M3U")));
    EXPECT_TRUE(
        platform::is_same_file(open, fs::path(music.generic_string() + "/party.m3u").native()));
#endif
    (void)std::fclose(open);
}

// is_in_folder asks whether a path's own folder is the given one by identity, not by text: "." or
// "sub/.." reach it, but a subfolder, the parent, a folder that does not exist or a file used as a
// folder do not; on Windows case and slash variants count, but a name with a ':' stream part does
// not.
TEST(Path, InFolderByIdentity)
{
    temp_folder temp;
    const fs::path music = temp.path / "music";
    fs::create_directories(music / "sub");
    write_bytes(music / "party.m3u", "#EXTM3U\n");
    const native_string &base = music.native();
    const struct {
        std::string path; // below the folder's parent
        bool inside;
    } cases[] = {
        {"music" SEP "copy.m3u", true},
        {"music" SEP "." SEP "copy.m3u", true},
        {"music" SEP "sub" SEP ".." SEP "copy.m3u", true},
        {"music" SEP "sub" SEP "copy.m3u", false},
        {"copy.m3u", false},
        {"music" SEP "none" SEP "copy.m3u", false},
        {"music" SEP "party.m3u" SEP "copy.m3u", false},
#ifdef _WIN32
        {"MUSIC\\copy.m3u", true},
        {"music/copy.m3u", true},
        {"music\\party.m3u:copy.m3u", false},
        {"music\\copy.m3u:stream", false},
#endif
    };
    // For example "music/sub/../copy.m3u" becomes temp/music/sub/../copy.m3u, whose folder
    // resolves to music; copy.m3u itself is never created and need not exist.
    for (const auto &c : cases)
        EXPECT_EQ(platform::is_in_folder((temp.path / native(c.path)).native(), base), c.inside)
            << c.path;
}

// The playlist folder of a test, opened for entry tests.
struct opened_folder {
    // Opens the folder, passing the path of a list.m3u inside it, and holds the result for
    // check_entry until the destructor closes it.
    explicit opened_folder(const fs::path &path)
        : in(platform::open_folder(path.native(), (path / "list.m3u").native(), false))
    {
    }
    ~opened_folder() { platform::close_folder(in); }
    // Copies are deleted so the folder is closed exactly once.
    opened_folder(const opened_folder &) = delete;
    opened_folder &operator=(const opened_folder &) = delete;
    platform::folder in;
};

TEST(Path, EntriesAreFoundRelativeToTheFolder)
{
    temp_folder temp;
    write_bytes(temp.path / "a.mp3", "media");
    const opened_folder folder(temp.path);
    // Relative names resolve against the opened folder, an empty name is missing, and an absolute
    // path is used as it stands.
    EXPECT_EQ(platform::check_entry(folder.in, "a.mp3"), presence::present);
    EXPECT_EQ(platform::check_entry(folder.in, "b.mp3"), presence::missing);
    EXPECT_EQ(platform::check_entry(folder.in, ""), presence::missing);
    EXPECT_EQ(platform::check_entry(folder.in, (temp.path / "a.mp3").string()), presence::present);
}

struct normal_form_case {
    std::string name;  // UTF-8
    std::string other; // UTF-8; empty: the name has no other form
};

// other_normal_form hands back the other Unicode form of a name, composed for decomposed and the
// reverse, and a mixed name goes to its composed form; it answers false when no form differs, as
// for plain ASCII.
TEST(Path, OtherNormalForm)
{
    const std::vector<normal_form_case> cases = {
        {"Bj\xC3\xB6rk", "Bjo\xCC\x88rk"},
        {"Bjo\xCC\x88rk", "Bj\xC3\xB6rk"},
        {"J\xC3\xB3ga Bjo\xCC\x88rk", "J\xC3\xB3ga Bj\xC3\xB6rk"}, // mixed: composed
        {"\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"},  // Hangul syllable
        {"\xE5\x9D\x82\xE6\x9C\xAC", ""},                          // no decomposition
        {"a.mp3", ""},
    };
    for (const auto &c : cases) {
        native_string other;
        // fs::u8path reads the UTF-8 row text into the platform's own encoding, and u8string turns
        // the answer back for comparing.
        const bool has_other = platform::other_normal_form(fs::u8path(c.name).native(), other);
        EXPECT_EQ(has_other, !c.other.empty()) << c.name;
        if (has_other) {
            EXPECT_EQ(fs::path(other).u8string(), c.other) << c.name;
        }
    }
    native_string other;
#ifdef _WIN32
    // Input that is not valid text in the native encoding, a lone UTF-16 surrogate on Windows or
    // bytes that are not UTF-8 elsewhere, has no other form.
    const std::wstring lone_surrogate = {L'a', static_cast<wchar_t>(0xD800), L'b'};
    EXPECT_FALSE(platform::other_normal_form(lone_surrogate, other));
#else
    EXPECT_FALSE(platform::other_normal_form("Bj\xF6rk", other)); // not UTF-8
#endif
}

// A library copied from a Mac keeps its names decomposed (NFD); players and
// people write them composed (NFC). Each finds the other, however the entry
// spells the name; a name missing in both forms stays missing.
struct form_case {
    std::string on_disk; // UTF-8, relative to the folder
    std::string entry;   // "{uri}" stands for the folder as a file: URI
    presence expected;
};

// Each row gets a fresh folder holding one file named in one form, and asks for it through an
// entry spelled in the same form, the other one, with percent escapes, as a file URI, or in
// Windows-1252 with backslashes.
TEST(Path, NamesInEitherUnicodeForm)
{
    const std::string composed = "Bj\xC3\xB6rk/J\xC3\xB3ga.mp3";
    const std::string decomposed = "Bjo\xCC\x88rk/Jo\xCC\x81ga.mp3";
    const std::vector<form_case> cases = {
        {decomposed, composed, presence::present},
        {decomposed, "Bj%C3%B6rk/J%C3%B3ga.mp3", presence::present},
        {decomposed, "{uri}/Bj%C3%B6rk/J%C3%B3ga.mp3", presence::present},
        {decomposed, "Bj\xF6rk\\J\xF3ga.mp3", presence::present}, // Windows-1252
        {decomposed, decomposed, presence::present},
        {decomposed, "Bj\xC3\xB6rk/Hyperballad.mp3", presence::missing},
        {decomposed, "Bjo\xCC\x88rk/Hyperballad.mp3", presence::missing},
        {composed, decomposed, presence::present},
        {composed, "Bjo%CC%88rk/Jo%CC%81ga.mp3", presence::present},
        {composed, "{uri}/Bjo%CC%88rk/Jo%CC%81ga.mp3", presence::present},
        {composed, "Bjo\xCC\x88rk/Hyperballad.mp3", presence::missing},
    };
    for (const auto &c : cases) {
        temp_folder temp;
        const fs::path file = temp.path / fs::u8path(c.on_disk);
        fs::create_directories(file.parent_path());
        write_bytes(file, "media");
        // generic_u8string gives the folder with forward slashes, as a URI path needs.
        const std::string folder = temp.path.generic_u8string();
        std::string entry = c.entry;
        if (entry.rfind("{uri}", 0) == 0)
            entry.replace(0, 5, (folder[0] == '/' ? "file://" : "file:///") + folder);
        const opened_folder opened(temp.path);
        EXPECT_EQ(platform::check_entry(opened.in, entry), c.expected) << c.on_disk << " " << entry;
    }
}

#ifndef _WIN32
// Every way a name cannot be reached must read as missing rather than unknown: a dangling symlink,
// a symlink to itself, a regular file used as a folder, an overlong path and an overlong single
// name.
TEST(Path, NamesThatCannotBeReachedAreMissing)
{
    temp_folder temp;
    fs::create_symlink(temp.path / "gone.mp3", temp.path / "link.mp3");
    fs::create_symlink("loop.mp3", temp.path / "loop.mp3");
    write_bytes(temp.path / "file.mp3", "media");
    const opened_folder folder(temp.path);
    EXPECT_EQ(platform::check_entry(folder.in, "link.mp3"), presence::missing);       // ENOENT
    EXPECT_EQ(platform::check_entry(folder.in, "file.mp3/x.mp3"), presence::missing); // ENOTDIR
    EXPECT_EQ(platform::check_entry(folder.in, "loop.mp3"), presence::missing);       // ELOOP
    EXPECT_EQ(platform::check_entry(folder.in, std::string(5000, 'a')), presence::missing);
    EXPECT_EQ(platform::check_entry(folder.in, std::string(300, 'a')), presence::missing);
    // A link whose target is gone counts as absent for path_exists too.
    EXPECT_FALSE(platform::path_exists((temp.path / "link.mp3").native()));
}

// A pool thread's own handle is a new open file of the same folder, not a
// duplicate of the shared one, and finds the same entries.
TEST(Path, EachThreadOpensItsOwnHandleOfTheFolder)
{
    temp_folder temp;
    write_bytes(temp.path / "a.mp3", "media");
    const opened_folder folder(temp.path);
    const platform::folder *own = platform::open_thread_folder(folder.in);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->handle, folder.in.handle);
    EXPECT_EQ(own->path, folder.in.path);
    struct stat shared_st {};
    struct stat own_st {};
    // fstat on both handles shows the same inode on the same device, so both refer to the same
    // folder.
    ASSERT_EQ(fstat(folder.in.handle, &shared_st), 0);
    ASSERT_EQ(fstat(own->handle, &own_st), 0);
    EXPECT_EQ(own_st.st_ino, shared_st.st_ino);
    EXPECT_EQ(own_st.st_dev, shared_st.st_dev);
    // Only the kernel tells a duplicate (the same open file) from a new
    // open of the folder: 0 means the same file.
    const long compared =
        syscall(SYS_kcmp, getpid(), getpid(), 0 /* KCMP_FILE */, folder.in.handle, own->handle);
    // kcmp with KCMP_FILE gives 0 only for one shared open file and a positive ordering otherwise;
    // the check is skipped only when the kernel lacks kcmp, and any other failure fails it.
    if (compared != -1 || errno != ENOSYS) {
        EXPECT_GT(compared, 0);
    }
    // The thread's own handle resolves entries just as the shared one does.
    EXPECT_EQ(platform::check_entry(*own, "a.mp3"), presence::present);
    EXPECT_EQ(platform::check_entry(*own, "b.mp3"), presence::missing);
    // close_thread_folder releases what open_thread_folder returned.
    platform::close_thread_folder(own);
    // A folder with handle -1 has nothing to reopen, so open_thread_folder gives nullptr.
    const platform::folder no_handle{temp.path.native(), -1, false};
    EXPECT_EQ(platform::open_thread_folder(no_handle), nullptr);
}

TEST(Path, WithoutAFolderHandleEntriesAreFoundByTheJoinedPath)
{
    temp_folder temp;
    write_bytes(temp.path / "a.mp3", "media");
    // With handle -1 check_entry still answers, by joining the folder's path with the entry.
    const platform::folder no_handle{temp.path.native(), -1, false};
    EXPECT_EQ(platform::check_entry(no_handle, "a.mp3"), presence::present);
    EXPECT_EQ(platform::check_entry(no_handle, "b.mp3"), presence::missing);
}
#endif

#ifdef _WIN32
TEST(WindowsPath, OnlyAnswersThatNothingIsThereMeanMissing)
{
    // These errors mean nothing is at the path, access denied included, so the entry is missing.
    for (const unsigned long error :
         {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_ACCESS_DENIED,
          ERROR_INVALID_DRIVE, ERROR_BAD_PATHNAME, ERROR_DIRECTORY, ERROR_FILENAME_EXCED_RANGE})
        EXPECT_EQ(platform::presence_after_error(error), presence::missing) << error;
    // A server that is off, out of reach or busy, an empty card reader, and
    // anything else: the file may well be there.
    for (const unsigned long error :
         {ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME, ERROR_NETNAME_DELETED, ERROR_NETWORK_UNREACHABLE,
          ERROR_HOST_UNREACHABLE, ERROR_SEM_TIMEOUT, ERROR_UNEXP_NET_ERR, ERROR_NETWORK_BUSY,
          ERROR_NOT_READY, ERROR_BAD_DEV_TYPE, ERROR_INVALID_PARAMETER, ERROR_IO_DEVICE})
        EXPECT_EQ(platform::presence_after_error(error), presence::unknown) << error;
}

struct mapping_case {
    std::string folder;
    std::string entry;
    std::string path;
};

TEST(WindowsPath, EntriesTakenRelativeToTheFolder)
{
    const std::vector<mapping_case> cases = {
        {"C:\\lists\\music", "a.mp3", "C:\\lists\\music\\a.mp3"},
        {"C:\\lists\\music", "sub/a.mp3", "C:\\lists\\music\\sub\\a.mp3"},
        {"C:\\lists\\music", "D:\\x\\a.mp3", "D:\\x\\a.mp3"},
        {"C:\\lists\\music", "\\Music\\a.mp3", "C:\\Music\\a.mp3"},
        {"C:\\lists\\music", "c:here.mp3", "C:\\lists\\music\\here.mp3"},
        {"C:\\lists\\music", "C:sub/a.mp3", "C:\\lists\\music\\sub\\a.mp3"},
        {"C:\\lists\\music", "M:here.mp3", "M:\\here.mp3"},
        {"C:\\lists\\music", "m:sub/a.mp3", "m:\\sub\\a.mp3"},
        {"C:\\lists\\music", "M:", "M:\\"},
        {"C:\\lists\\music", "\\\\?\\Z:\\x\\music/a.mp3", "\\\\?\\Z:\\x\\music/a.mp3"},
        {"C:\\lists\\music", "//nas/music/a.mp3", "\\\\nas\\music\\a.mp3"},
        {"\\\\nas\\music\\lists", "M:a.mp3", "M:\\a.mp3"},
        {"\\\\nas\\music\\lists", "\\a.mp3", "\\\\nas\\music\\a.mp3"},
        {"\\\\?\\C:\\lists", "c:a.mp3", "\\\\?\\C:\\lists\\a.mp3"},
        {"\\\\?\\C:\\lists", "\\a.mp3", "\\\\?\\C:\\a.mp3"},
        {"\\\\?\\C:\\lists", "D:a.mp3", "D:\\a.mp3"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(platform::entry_in_folder(native(c.folder), native(c.entry)) == native(c.path))
            << c.folder << " + " << c.entry;
}

// file_uri_path turns a URI's host and decoded path into a Windows path: a letter before ':' or
// '|' is a drive, a digit is not, and a host makes a UNC path whose "C|" is left as written.
TEST(WindowsPath, FileUriPaths)
{
    // {host, path with its escapes decoded, the path it names}
    const std::vector<mapping_case> cases = {
        {"", "/C:/Music/a.mp3", "C:\\Music\\a.mp3"},
        {"", "/C|/Music/a.mp3", "C:\\Music\\a.mp3"},
        {"", "/m|/a.mp3", "m:\\a.mp3"},
        {"", "/Music/a.mp3", "\\Music\\a.mp3"},
        {"", "/1|/a.mp3", "\\1|\\a.mp3"},
        {"nas", "/music/a.mp3", "\\\\nas\\music\\a.mp3"},
        {"nas", "/C|/a.mp3", "\\\\nas\\C|\\a.mp3"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(platform::file_uri_path(native(c.folder), native(c.entry)) == native(c.path))
            << c.folder << " " << c.entry;
}

TEST(WindowsPath, DevicesAreNoFiles)
{
    temp_folder temp;
    write_bytes(temp.path / "a.mp3", "media");
    const opened_folder folder(temp.path);
    for (const char *device :
         {"NUL", "CON", "COM1", "AUX", "con.mp3", "nul.txt", "LPT1.wav", "sub\\aux.mp3",
          "\\\\.\\NUL", "\\\\.\\C:", "\\\\.\\pipe\\x", "//./NUL", "\\\\?\\NUL", "\\\\?\\C:"})
        EXPECT_EQ(platform::check_entry(folder.in, device), presence::missing) << device;
    EXPECT_EQ(platform::check_entry(folder.in, "\\\\.\\" + (temp.path / "a.mp3").string()),
              presence::present);
    EXPECT_EQ(platform::check_entry(folder.in, "\\\\.\\" + (temp.path / "b.mp3").string()),
              presence::missing);
}
#endif

// The order of the rules, seen through tests that record what they are
// asked: the path as written first, the candidate only when it is missing,
// and the other normal form last, only for a name that is not plain ASCII.
struct recorded {
    // Every lookup a rule made, in the order made.
    std::vector<std::string> asked;
    // Lookups that answer present; everything else answers missing.
    std::vector<std::string> present;
};

// The fake lookups below reach the running row's record through this pointer, which each row sets
// before calling check_by_rules.
recorded *record; // the record of the test that runs

// Logs the question, then answers present only for an exact match in the record's list; it never
// answers unknown.
presence answer(const std::string &what)
{
    record->asked.push_back(what);
    for (const auto &name : record->present)
        if (name == what)
            return presence::present;
    return presence::missing;
}

// A lookup of the other normal form is recorded as "other " and the name
// the rules handed over.
std::string spelled(platform::name_form form, const std::string &what)
{
    // For example the other form with "candidate:x" gives "other candidate:x".
    return (form == platform::name_form::other ? "other " : "") + what;
}

presence as_written(const platform::folder & /*in*/, std::string_view path,
                    platform::name_form form)
{
    return answer(spelled(form, "written:" + std::string(path)));
}

// Host and path are joined by ':', so "uri::/m/a b.mp3" records an empty host and
// "uri:nas:/m/a.mp3" the host nas.
presence file_uri(const platform::folder & /*in*/, std::string_view host, const std::string &path,
                  platform::name_form form)
{
    return answer(spelled(form, "uri:" + std::string(host) + ":" + path));
}

presence candidate(const platform::folder & /*in*/, const std::string &path,
                   platform::name_form form)
{
    return answer(spelled(form, "candidate:" + path));
}

// The separator hook; turning backslashes into slashes makes candidates read the same on every
// platform, so "c:\a.mp3" is asked as "c:/a.mp3".
void slashes(std::string &path)
{
    for (char &c : path)
        if (c == '\\')
            c = '/';
}

struct rules_case {
    std::string entry;
    std::vector<std::string> present;
    presence expected;
    std::vector<std::string> asked;
};

// The written path is always asked first; a candidate, with blanks trimmed, backslashes turned and
// escapes decoded, follows only after a miss and only for an entry with blanks, escapes,
// backslashes or bytes that are not UTF-8; backslashes are turned before decoding, so "%5C" stays
// a backslash and a bad "%zz" stays as written; the other normal form comes last, asked of the
// candidate if there was one, else of the written path, and only for text outside ASCII.
TEST(EntryRules, AskInOrderAndOnlyAsMuchAsNeeded)
{
    // Remote URLs, even with blanks around them, are present with no lookup at all; a file URI
    // gets only the uri lookup, decoded, with "localhost" folded to no host and the scheme matched
    // in any case; a NUL, raw or escaped, or "file:" without a slash asks nothing and is missing.
    const std::vector<rules_case> cases = {
        {"a.mp3", {}, presence::missing, {"written:a.mp3"}},
        {"a.mp3", {"written:a.mp3"}, presence::present, {"written:a.mp3"}},
        {" a%20b\\c.mp3 ",
         {"written: a%20b\\c.mp3 "},
         presence::present,
         {"written: a%20b\\c.mp3 "}},
        {" a%20b\\c.mp3 ",
         {},
         presence::missing,
         {"written: a%20b\\c.mp3 ", "candidate:a b/c.mp3"}},
        {"%5C%zz", {}, presence::missing, {"written:%5C%zz", "candidate:\\%zz"}},
        {"Bj\xF6rk",
         {},
         presence::missing,
         {"written:Bj\xF6rk", "candidate:Bj\xF6rk", "other candidate:Bj\xF6rk"}},
        {"Bj\xF6rk",
         {"other candidate:Bj\xF6rk"},
         presence::present,
         {"written:Bj\xF6rk", "candidate:Bj\xF6rk", "other candidate:Bj\xF6rk"}},
        {"Bj\xC3\xB6rk",
         {},
         presence::missing,
         {"written:Bj\xC3\xB6rk", "other written:Bj\xC3\xB6rk"}},
        {"Bj\xC3\xB6rk",
         {"other written:Bj\xC3\xB6rk"},
         presence::present,
         {"written:Bj\xC3\xB6rk", "other written:Bj\xC3\xB6rk"}},
        {"Bj\xC3\xB6rk", {"written:Bj\xC3\xB6rk"}, presence::present, {"written:Bj\xC3\xB6rk"}},
        {" Bj\xC3\xB6rk",
         {},
         presence::missing,
         {"written: Bj\xC3\xB6rk", "candidate:Bj\xC3\xB6rk", "other candidate:Bj\xC3\xB6rk"}},
        {"Bj%C3%B6rk",
         {},
         presence::missing,
         {"written:Bj%C3%B6rk", "candidate:Bj\xC3\xB6rk", "other candidate:Bj\xC3\xB6rk"}},
        {"Bj%C3%B6rk",
         {"candidate:Bj\xC3\xB6rk"},
         presence::present,
         {"written:Bj%C3%B6rk", "candidate:Bj\xC3\xB6rk"}},
        {"a%20b.mp3", {}, presence::missing, {"written:a%20b.mp3", "candidate:a b.mp3"}},
        {"http://host/Bj\xC3\xB6rk", {}, presence::present, {}},
        {"http://host/a.mp3", {}, presence::present, {}},
        {"svn+ssh-2:host/a.mp3", {}, presence::present, {}},
        {"gone.mp3::$DATA", {}, presence::missing, {"written:gone.mp3::$DATA"}},
        {"gone.mp3:Zone.Identifier", {}, presence::missing, {"written:gone.mp3:Zone.Identifier"}},
        {"a.b:c", {"written:a.b:c"}, presence::present, {"written:a.b:c"}},
        {"  rtsp://cam ", {}, presence::present, {}},
        {"c:\\a.mp3", {}, presence::missing, {"written:c:\\a.mp3", "candidate:c:/a.mp3"}},
        {"file:///m/a%20b.mp3", {}, presence::missing, {"uri::/m/a b.mp3"}},
        {"file:///m/Bj%C3%B6rk",
         {},
         presence::missing,
         {"uri::/m/Bj\xC3\xB6rk", "other uri::/m/Bj\xC3\xB6rk"}},
        {"file:///m/Bj%C3%B6rk",
         {"uri::/m/Bj\xC3\xB6rk"},
         presence::present,
         {"uri::/m/Bj\xC3\xB6rk"}},
        {"FILE://LocalHost/m/a.mp3", {}, presence::missing, {"uri::/m/a.mp3"}},
        {"file://nas/m/a.mp3", {}, presence::missing, {"uri:nas:/m/a.mp3"}},
        {"file:/m/a.mp3", {}, presence::missing, {"uri::/m/a.mp3"}},
        {"file:m/a.mp3", {}, presence::missing, {}},
        {"file:///m/a%00.mp3", {}, presence::missing, {}},
        {"a.mp3\0b"s, {}, presence::missing, {}},
    };
    // An empty folder with handle -1; the fakes never look at it.
    const platform::folder none{{}, -1, false};
    // Bundles the folder with the three fake lookups and the slash hook; check_by_rules decides
    // which it calls and in what order.
    const platform::entry_tests tests{&none, as_written, file_uri, candidate, slashes};
    for (const auto &c : cases) {
        // A fresh record per row, so asked holds that row's lookups only.
        recorded seen{{}, c.present};
        record = &seen;
        EXPECT_EQ(platform::check_by_rules(c.entry, tests), c.expected) << c.entry;
        EXPECT_EQ(seen.asked, c.asked) << c.entry;
    }
}

TEST(EntryRules, WindowsCodePageNames)
{
    EXPECT_EQ(windows_1252_to_utf8("Bj\xF6rk \x80\x81\x9F"),
              "Bj\xC3\xB6rk \xE2\x82\xAC\xC2\x81\xC5\xB8");
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xB6 \xE2\x82\xAC \xF0\x9F\x8E\xB5"));
    // is_valid_utf8 turns down a truncated sequence, an overlong encoding, a surrogate, a code
    // point beyond U+10FFFF, a byte that never begins a sequence and a lone continuation byte.
    for (const char *bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

// The test reads eight bytes at a time, the last eight overlapping: one
// byte above 0x7F anywhere, at any length, makes the text other than ASCII.
TEST(EntryRules, AsciiAtEveryLengthAndPosition)
{
    // Sizes up to 25 cover empty text, less than eight bytes, whole blocks and each remainder past
    // them, with the high byte tried at every position.
    for (std::size_t size = 0; size <= 25; ++size) {
        const std::string plain(size, 'a');
        EXPECT_TRUE(is_ascii(plain)) << size;
        for (std::size_t at = 0; at < size; ++at) {
            std::string marked = plain;
            marked[at] = '\x80';
            EXPECT_FALSE(is_ascii(marked)) << size << " " << at;
        }
    }
}

// The temporary file is named after the copy, cut short at a character
// boundary, so that a save name of the longest length still works.
TEST(CopyRules, TemporaryNames)
{
    // For "copy.m3u" with 1 the name is a dot, the copy's name, ".listsift-" and six lowercase
    // letters or digits: 19 + 6 = 25 characters.
    const std::string short_name = platform::temporary_name("copy.m3u"s, 1);
    EXPECT_EQ(short_name.substr(0, 19), ".copy.m3u.listsift-");
    EXPECT_EQ(short_name.size(), 25U);
    EXPECT_EQ(short_name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 19),
              std::string::npos);
    // Another number gives another name.
    EXPECT_NE(platform::temporary_name("copy.m3u"s, 2), short_name);

    // 'a', then 127 two-byte characters: byte 100 continues one.
    std::string longest = "a";
    for (int n = 0; n < 127; ++n)
        longest += "\xC3\xA9";
    // 'a' plus 127 two-byte characters is 255 bytes; keeping 100 of them would end on a lead byte,
    // so the cut keeps 99, and the result is 1 + 99 + 10 + 6 = 116.
    const std::string cut = platform::temporary_name(longest, 1);
    EXPECT_EQ(cut.substr(0, 100), "." + longest.substr(0, 99));
    EXPECT_EQ(cut.substr(100, 10), ".listsift-");
    EXPECT_EQ(cut.size(), 116U);

    // A surrogate pair across the cut goes whole.
    std::wstring wide(99, L'a');
    wide += L"\xD83C\xDFB5.m3u";
    // Keeping 100 units would split the pair held in units 99 and 100, so the cut stops at 99 and
    // the ".m3u" after it goes as well.
    const std::wstring wide_cut = platform::temporary_name(wide, 1);
    EXPECT_EQ(wide_cut.substr(0, 100), L"." + std::wstring(99, L'a'));
    EXPECT_EQ(wide_cut.substr(100, 10), L".listsift-");
}

} // namespace
