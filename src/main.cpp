// listsift: writes a cleaned copy of an M3U playlist, keeping its header
// lines, its own lines at the top, and the entries whose media files exist.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "filter.h"
#include "platform/path.h"
#include "textio.h"

// The pool's size, and 0 to run the pool from the first test on: the
// benchmark builds the program with other values to compare.
#ifndef LISTSIFT_WORKER_THREADS
#define LISTSIFT_WORKER_THREADS 64
#endif
#ifndef LISTSIFT_START_BLOCKS
#define LISTSIFT_START_BLOCKS 2
#endif

namespace {

using platform::native_string;

constexpr sift_tuning program_tuning = tuning_for(LISTSIFT_WORKER_THREADS, LISTSIFT_START_BLOCKS);

void say(std::FILE *stream, const char *text);
[[noreturn]] void print_help();
[[noreturn]] void refuse(const char *message, int status);
[[noreturn]] void fail(const char *message);
bool contains(const native_string &text, const char *ascii);
std::FILE *open_playlist(const native_string &path);
int run(int argc, char *argv[]);

// Abandons the copy when memory runs out part-way and the exception leaves
// run() through here; every other way out publishes or abandons it first.
struct copy_guard {
    platform::pending_copy &copy;
    copy_guard(const copy_guard &) = delete;
    copy_guard &operator=(const copy_guard &) = delete;
    ~copy_guard() { platform::abandon_copy(copy); }
};

} // namespace

int main(int argc, char *argv[])
{
    // Memory runs out only on hostile input under a memory limit: a read
    // failure like any other, never an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        fail("couldn't read file");
    }
}

namespace {

int run(int argc, char *argv[])
{
    const std::vector<native_string> args = platform::arguments(argc, argv);
    if (args.size() < 3)
        print_help();
    const native_string &playlist_path = args[1];
    const native_string &save_name = args[2];

    // A '?' asks for help only where it cannot be part of a real name, such
    // as a "\\?\" path or a file that holds one.
    const bool playlist_exists = platform::path_exists(playlist_path);
    if (!playlist_exists && contains(playlist_path, "?"))
        print_help();
    if (!playlist_exists)
        refuse("File does not exist, or was typed incorrectly. Try again or type ? for help", 1);
    if (!contains(save_name, ".m3u"))
        refuse("File to be saved must have an .m3u extension.", 2);

    std::FILE *playlist = open_playlist(playlist_path);
    // The copy lands in the playlist's folder, so a playlist given by a bare
    // name has nowhere to put it.
    const bool formed = playlist != nullptr && platform::path_has_folder(playlist_path);
    const native_string folder_path = formed ? platform::folder_of(playlist_path) : native_string();
    const native_string output_path =
        formed ? platform::join_path(folder_path, save_name) : native_string();
    // The copy replaces whatever is under the save name, so it must not be
    // the playlist itself.
    if (formed && platform::is_same_file(playlist, output_path))
        refuse("File to be saved must not be the original file.", 2);
    // The kept entries' relative paths name the same files only from the
    // playlist's folder.
    if (formed && !platform::is_in_folder(output_path, folder_path))
        refuse("File to be saved must be in the same folder as the original file.", 2);
    platform::pending_copy copy =
        formed ? platform::begin_copy(output_path) : platform::pending_copy{};
    const copy_guard guard{copy};
    if (copy.file == nullptr)
        fail("couldn't open file");
    // The reader and the writer keep buffers of their own.
    (void)std::setvbuf(copy.file, nullptr, _IONBF, 0);

    line_reader in = make_reader(playlist);
    copy_writer out = make_writer(copy.file, in.encoding);
    platform::folder playlist_folder =
        platform::open_folder(folder_path, playlist_path, in.encoding != text_encoding::bytes);
    const sift_outcome outcome = filter_entries(in, out, playlist_folder, program_tuning);
    platform::close_folder(playlist_folder);

    // Nothing was written through the playlist stream, so its close has
    // nothing to lose.
    (void)std::fclose(playlist);
    const bool copy_written = finish_copy(out);
    const bool read_failed = in.failed || outcome == sift_outcome::out_of_memory;
    if (read_failed || outcome == sift_outcome::check_failed || !copy_written)
        platform::abandon_copy(copy);
    if (read_failed)
        fail("couldn't read file");
    if (outcome == sift_outcome::check_failed)
        fail("couldn't check file");
    if (!copy_written || !platform::publish_copy(copy))
        fail("couldn't write file");
    say(stdout, "Validation complete.\n");
    return 0;
}

// Console output is not retried or checked: the exit status carries the
// outcome, and the copy is already written or refused when a message goes.
void say(std::FILE *stream, const char *text)
{
    (void)std::fputs(text, stream);
}

void print_help()
{
    say(stdout, "HELP:\n"
                "USAGE: listsift  [original file] [filename to save to]\n"
                "Example:  listsift  c:\\music\\myplaylist.m3u  playlistcopy.m3u\n"
                "\n"
                "NOTES:\n"
                "[original filename] the playlist you want to validate. must be "
                "absolute path.\n"
                "  i.e. c:\\music\\playlist.m3u not playlist.m3u\n"
                "[filename to save to]  must have an .m3u extension, but does not\n"
                " need a path. It will be saved in the same folder as the original "
                "file.\n");
    std::exit(1);
}

// A refusal of the arguments, told on standard output.
void refuse(const char *message, int status)
{
    say(stdout, message);
    say(stdout, "\n");
    std::exit(status);
}

// A file that could not be opened, read, checked or written, told on
// standard error.
void fail(const char *message)
{
    say(stderr, message);
    std::exit(1);
}

bool contains(const native_string &text, const char *ascii)
{
    return text.find(native_string(ascii, ascii + std::strlen(ascii))) != native_string::npos;
}

// Opens the playlist, which must be a file: on some systems a folder opens
// for reading too.
std::FILE *open_playlist(const native_string &path)
{
    std::FILE *playlist = platform::open_file(path, "rb");
    if (playlist != nullptr && platform::is_folder(playlist)) {
        (void)std::fclose(playlist);
        return nullptr;
    }
    if (playlist != nullptr)
        (void)std::setvbuf(playlist, nullptr, _IONBF, 0);
    return playlist;
}

} // namespace
