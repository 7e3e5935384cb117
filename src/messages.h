// Every text the program prints, with the status it ends with.
#pragma once

enum class message_stream { out, err };

struct message {
    const char *text;
    message_stream stream;
    int status;
};

inline constexpr const char help_text[] =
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

// Asked for with --help.
inline constexpr message help_asked{help_text, message_stream::out, 0};
// Too few names, a '?' in the playlist's name, or an option refused.
inline constexpr message usage_refused{help_text, message_stream::out, 1};

inline constexpr message playlist_missing{
    "File does not exist, or was typed incorrectly. Try again or type ? for help\n",
    message_stream::out, 1};
inline constexpr message not_m3u{"File to be saved must have an .m3u extension.\n",
                                 message_stream::out, 2};
inline constexpr message save_is_playlist{"File to be saved must not be the original file.\n",
                                          message_stream::out, 2};
inline constexpr message save_elsewhere{
    "File to be saved must be in the same folder as the original file.\n", message_stream::out, 2};

// Files that could not be opened, read, checked or written: no line end.
inline constexpr message cannot_open{"couldn't open file", message_stream::err, 1};
inline constexpr message cannot_read{"couldn't read file", message_stream::err, 1};
inline constexpr message cannot_check{"couldn't check file", message_stream::err, 1};
inline constexpr message cannot_write{"couldn't write file", message_stream::err, 1};

inline constexpr message completed{"Validation complete.\n", message_stream::out, 0};

// --version prints "listsift " and the version, then a line end.
inline constexpr const char version_prefix[] = "listsift ";

// The report's lines, after "PLAYLIST:LINE" (status 0, standard output):
// ": missing: PATH", ": moved: PATH -> NEW", ": ambiguous, N files: PATH",
// ": not a name"; then the summary "E entries: K kept, M moved, D dropped.".
namespace report_text {
inline constexpr const char missing[] = ": missing: ";
inline constexpr const char moved[] = ": moved: ";
inline constexpr const char moved_to[] = " -> ";
inline constexpr const char ambiguous[] = ": ambiguous, ";
inline constexpr const char ambiguous_files[] = " files: ";
inline constexpr const char not_a_name[] = ": not a name";
inline constexpr const char entries[] = " entries: ";
inline constexpr const char kept[] = " kept, ";
inline constexpr const char moved_count[] = " moved, ";
inline constexpr const char dropped[] = " dropped.\n";
} // namespace report_text
