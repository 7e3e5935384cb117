#include "filter.h"

#include "report.h"

namespace {

platform::presence check_in_folder(const void *context, std::string_view entry_path)
{
    return platform::check_entry(*static_cast<const platform::folder *>(context), entry_path);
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
