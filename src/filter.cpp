#include "filter.h"

#include <string>

#include "playlist.h"
#include "report.h"

namespace {

platform::presence check_in_folder(const void *context, std::string_view entry_path)
{
    return platform::check_entry(*static_cast<const platform::folder *>(context), entry_path);
}

// Stands in front of the sink that writes and reports: a missing entry is
// offered to the finder, and leaves as moved, ambiguous or still missing.
class moved_files_sink final : public outcome_sink {
  public:
    moved_files_sink(outcome_sink &next, moved_finder &finder) : next_(next), finder_(finder) {}
    void keep_lines(std::string_view lines) override { next_.keep_lines(lines); }
    void decided(const entry_outcome &entry) override;
    bool failed() const override { return failed_; }

  private:
    outcome_sink &next_;
    moved_finder &finder_;
    std::string new_path_line_; // the moved entry's, for the call that hands it on
    bool failed_ = false;
};

void moved_files_sink::decided(const entry_outcome &entry)
{
    if (entry.fate != entry_fate::missing) {
        next_.decided(entry);
        return;
    }
    const std::string_view path = without_line_end(entry.path_line);
    moved_outcome found = find_moved(finder_, path);
    entry_outcome handed = entry;
    switch (found.kind) {
    case moved_kind::missing:
        break;
    case moved_kind::check_failed:
        // Like an existence test that could not be made: the entry is
        // neither written nor reported, and the pass stops.
        failed_ = true;
        return;
    case moved_kind::ambiguous:
        handed.fate = entry_fate::ambiguous;
        handed.candidates = found.files;
        break;
    case moved_kind::moved:
        // The new line takes the old one's line end.
        new_path_line_ = std::move(found.path_line);
        new_path_line_.append(entry.path_line.substr(path.size()));
        handed.fate = entry_fate::moved;
        handed.new_path_line = new_path_line_;
        break;
    }
    next_.decided(handed);
}

const void *open_own_folder(const void *context)
{
    return platform::open_thread_folder(*static_cast<const platform::folder *>(context));
}

void close_own_folder(const void *own)
{
    platform::close_thread_folder(static_cast<const platform::folder *>(own));
}

} // namespace

sift_outcome filter_entries(line_reader &in, outcome_sink &sink,
                            const platform::folder &playlist_folder, const sift_tuning &tuning)
{
    return sift_entries(
        in, sink, {check_in_folder, &playlist_folder, open_own_folder, close_own_folder}, tuning);
}

sift_outcome filter_entries(line_reader &in, outcome_sink &sink,
                            const platform::folder &playlist_folder, moved_finder &finder,
                            const sift_tuning &tuning)
{
    moved_files_sink offering(sink, finder);
    return filter_entries(in, offering, playlist_folder, tuning);
}

sift_outcome filter_entries(line_reader &in, copy_writer &out,
                            const platform::folder &playlist_folder, const sift_tuning &tuning)
{
    copy_sink sink(out);
    return filter_entries(in, sink, playlist_folder, tuning);
}

sift_outcome sift_entries(line_reader &in, copy_writer &out, entry_test test, const void *context,
                          const sift_tuning &tuning, const sift_probes &probes)
{
    copy_sink sink(out);
    return sift_entries(in, sink, test, context, tuning, probes);
}
