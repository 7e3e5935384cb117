#include "app.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "filter.h"
#include "messages.h"
#include "options.h"
#include "platform/console.h"
#include "platform/handles.h"
#include "report.h"
#include "textio.h"

namespace {

using platform::native_string;

// Prints the message and gives its status.
int told(const message &said)
{
    platform::write_text(said.stream == message_stream::out ? stdout : stderr, said.text);
    return said.status;
}

bool contains(const native_string &text, const char *ascii)
{
    return text.find(native_string(ascii, ascii + std::strlen(ascii))) != native_string::npos;
}

// A playlist named without a folder is the file of that name in the
// current folder, where the copy then goes too.
native_string with_folder(const native_string &playlist_path)
{
    if (platform::path_has_folder(playlist_path))
        return playlist_path;
    const char dot[] = ".";
    return platform::join_path(native_string(dot, dot + 1), playlist_path);
}

// Opens the playlist, which must be a file: on some systems a folder opens
// for reading too.
platform::owned_read_stream open_playlist(const native_string &path)
{
    platform::owned_read_stream playlist(platform::open_file(path, "rb"));
    if (playlist && platform::is_folder(playlist.get()))
        playlist.reset();
    if (playlist)
        (void)std::setvbuf(playlist.get(), nullptr, _IONBF, 0);
    return playlist;
}

// What the checks settled for the run.
struct run_plan {
    const options &given;
    native_string playlist_path; // with its folder
    native_string folder_path;
    native_string output_path;
    // The playlist as it was opened: one rewritten while it is read must
    // not put a torn copy in place of a good one.
    platform::read_start playlist_start;
};

// The pass and the copy put in place (or, in a dry run, nothing written).
int sift_and_publish(const run_plan &plan, platform::owned_read_stream playlist,
                     const sift_tuning &tuning)
{
    const bool reporting = plan.given.report || plan.given.dry_run;
    // The playlist's folder is held before the copy is begun, so that the
    // entries are found where the playlist was, whatever is moved after.
    line_reader in = make_reader(playlist.get());
    const platform::owned_folder folder(plan.folder_path, plan.playlist_path,
                                        in.encoding != text_encoding::bytes);
    platform::owned_copy copy;
    if (!plan.given.dry_run) {
        copy = platform::owned_copy(plan.output_path);
        if (copy.file() == nullptr)
            return told(cannot_open);
        // The reader and the writer keep buffers of their own.
        (void)std::setvbuf(copy.file(), nullptr, _IONBF, 0);
    }

    std::optional<copy_writer> out;
    std::optional<copy_sink> copy_lines;
    if (!plan.given.dry_run) {
        out.emplace(make_writer(copy.file(), in.encoding));
        copy_lines.emplace(*out);
    }
    std::optional<report_printer> report;
    if (reporting)
        report.emplace(stdout, platform::text_of(plan.given.playlist_path), in.encoding);
    std::optional<both_sinks> both;
    if (copy_lines && report)
        both.emplace(*copy_lines, *report);
    outcome_sink &sink = both     ? static_cast<outcome_sink &>(*both)
                         : report ? static_cast<outcome_sink &>(*report)
                                  : static_cast<outcome_sink &>(*copy_lines);

    sift_outcome outcome = sift_outcome::finished;
    if (plan.given.find_moved.empty()) {
        outcome = filter_entries(in, sink, folder.get(), tuning);
    } else {
        // New paths are written in the playlist's encoding, from its
        // folder; the libraries are walked only if an entry is missing.
        moved_finder finder =
            make_moved_finder(plan.given.find_moved, plan.folder_path, in.encoding);
        outcome = filter_entries(in, sink, folder.get(), finder, tuning);
    }
    if (report)
        report->flush();
    const bool playlist_changed = platform::changed_while_read(playlist.get(), plan.playlist_start);
    playlist.reset();

    const bool copy_written = !out || finish_copy(*out);
    const bool read_failed =
        in.failed || outcome == sift_outcome::out_of_memory || playlist_changed;
    if (read_failed || outcome == sift_outcome::check_failed || !copy_written)
        copy.abandon();
    if (read_failed)
        return told(cannot_read);
    if (outcome == sift_outcome::check_failed)
        return told(cannot_check);
    if (!copy_written || (!plan.given.dry_run && !copy.publish()))
        return told(cannot_write);
    if (report)
        platform::write_text(stdout, summary_line(report->counts()));
    return told(completed);
}

int run_checked(const options &given, const sift_tuning &tuning)
{
    const native_string &typed = given.playlist_path;
    const bool playlist_exists = platform::path_exists(typed);
    if (!playlist_exists && asks_for_help(typed))
        return told(usage_refused);
    if (!playlist_exists)
        return told(playlist_missing);
    if (!contains(given.save_name, ".m3u"))
        return told(not_m3u);

    run_plan plan{given, with_folder(typed), {}, {}, {}};
    platform::owned_read_stream playlist = open_playlist(plan.playlist_path);
    if (!playlist)
        return told(cannot_open);
    plan.playlist_start = platform::note_read_start(playlist.get());
    plan.folder_path = platform::folder_of(plan.playlist_path);
    plan.output_path = platform::join_path(plan.folder_path, given.save_name);
    // The copy replaces whatever is under the save name, so it must not be
    // the playlist itself.
    if (platform::is_same_file(playlist.get(), plan.output_path))
        return told(save_is_playlist);
    // The kept entries' relative paths name the same files only from the
    // playlist's folder.
    if (!platform::is_in_folder(plan.output_path, plan.folder_path))
        return told(save_elsewhere);
    return sift_and_publish(plan, std::move(playlist), tuning);
}

} // namespace

int run_app(const std::vector<native_string> &args, const sift_tuning &tuning)
{
    const options given = read_options(args);
    switch (given.what) {
    case command::help:
        return told(help_asked);
    case command::version:
        platform::write_text(stdout, std::string(version_prefix) + LISTSIFT_VERSION + "\n");
        return 0;
    case command::usage:
        return told(usage_refused);
    case command::run:
        break;
    }
    // Memory runs out only on hostile input under a memory limit: a read
    // failure like any other, never an abort. The copy, if begun, is
    // abandoned on the way out.
    try {
        return run_checked(given, tuning);
    } catch (const std::bad_alloc &) {
        return told(cannot_read);
    }
}
