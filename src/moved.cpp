/*
 * Answers, for one missing entry, where its file went. The first call walks the libraries into the
 * finder's index and notes the playlist folder's spellings, and later calls reuse them. Each call
 * reads the entry's names, gathers the matching files, asks the system who any namesakes of
 * unknown identity are, and lets choose_file decide. A chosen file's absolute path and its paths
 * relative to the playlist's folder go to new_path_line to spell. Once the walk has failed, every
 * call reports check_failed.
 */
#include "moved.h"

#include <utility>

#include "respell.h"

namespace {

// Asking who a file is costs a lookup each; past this many namesakes the
// paths whose identity the walk did not learn count as files of their own.
constexpr std::size_t most_identified = 64;

bool is_known(library_identity identity)
{
    return identity.device != 0 || identity.index != 0;
}

void identify_matches(library_index &index, const std::vector<match> &matches)
{
    // Identities only tell namesakes apart, so a single match needs none; above most_identified
    // the lookups cost too much, and the unknown paths stay files of their own.
    if (matches.size() < 2 || matches.size() > most_identified)
        return;
    for (const match &found : matches) {
        if (is_known(identity_of(index, found.file)))
            continue;
        library_identity identity{};
        // A path the system cannot identify keeps 0 and 0, and so stays a file of its own.
        if (platform::identify_file(platform::native_path(full_path_of(index, found.file)),
                                    identity))
            set_identity(index, found.file, identity);
    }
}

void walk_once(moved_finder &finder)
{
    if (finder.walked)
        return;
    // Set before walking, so that a failed walk is not tried again for each later entry.
    finder.walked = true;
    finder.failed = platform::walk_libraries(finder.folders, finder.index, finder.tuning) !=
                    platform::walk_outcome::walked;
    finder.playlist_absolute = platform::absolute_spelling(finder.playlist_folder);
    finder.playlist_resolved = platform::resolved_spelling(finder.playlist_folder);
}

std::string folder_part(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    // A path without '/' gives an empty folder, and "/a.mp3" gives "/" rather than an empty
    // string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

bool same_file(const platform::native_string &one, const platform::native_string &other)
{
    library_identity a{};
    library_identity b{};
    // Two paths that cannot both be identified count as different files.
    return platform::identify_file(one, a) && platform::identify_file(other, b) &&
           a.device == b.device && a.index == b.index;
}

new_location location_of(const moved_finder &finder, std::uint32_t file)
{
    new_location where;
    where.absolute = full_path_of(finder.index, file);
    where.relative_plain = relative_path(finder.playlist_absolute, where.absolute);
    const platform::native_string native_file = platform::native_path(where.absolute);
    const std::string resolved_folder =
        platform::resolved_spelling(platform::native_path(folder_part(where.absolute)));
    if (!finder.playlist_resolved.empty() && !resolved_folder.empty()) {
        const std::string resolved_file =
            resolved_folder + "/" + std::string(name_of(finder.index, file));
        where.relative_resolved = relative_path(finder.playlist_resolved, resolved_file);
    }
    where.plain_names_file =
        !where.relative_plain.empty() &&
        same_file(platform::join_path(finder.playlist_folder,
                                      platform::native_path(where.relative_plain)),
                  native_file);
    // plain_names_file holds only when the plain relative path, joined to the playlist's folder,
    // reaches the same device and index as the absolute path.
    return where;
}

} // namespace

moved_finder make_moved_finder(std::vector<platform::native_string> folders,
                               platform::native_string playlist_folder, text_encoding encoding,
                               const platform::walk_tuning &tuning)
{
    return moved_finder{std::move(folders),
                        std::move(playlist_folder),
                        encoding,
                        tuning,
                        false,
                        false,
                        library_index{},
                        std::string(),
                        std::string()};
}

moved_outcome find_moved(moved_finder &finder, std::string_view path_line)
{
    walk_once(finder);
    if (finder.failed)
        return {moved_kind::check_failed, {}, 0};
    const entry_names names = names_of_entry(path_line);
    const std::vector<match> matches = matching_files(finder.index, names);
    identify_matches(finder.index, matches);
    const choice picked = choose_file(finder.index, names, matches);
    if (picked.kind == choice_kind::ambiguous)
        return {moved_kind::ambiguous, {}, picked.tied};
    if (picked.kind == choice_kind::none)
        return {moved_kind::missing, {}, 0};
    std::string line;
    // When new_path_line returns false, the entry is reported missing, as though no file had been
    // chosen.
    if (!new_path_line(path_line, location_of(finder, picked.file), finder.encoding, line))
        return {moved_kind::missing, {}, 0};
    return {moved_kind::moved, std::move(line), 0};
}
