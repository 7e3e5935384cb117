/*
 * The index of the libraries searched for moved files: folders and files go into compact arrays
 * whose names live in one shared arena, then finish_index gives each file the hash of its folded
 * name and sorts the files by it. add_library, add_folder and add_file build the index during a
 * walk. finish_index must run before any lookup, because matching_files binary-searches the sorted
 * keys and file numbers afterwards are positions in that sorted array. names_of_entry turns a
 * playlist path line into the names to look for, matching_files lists the files carrying them, and
 * choose_file ranks those by folder agreement to pick one, report a tie, or give up.
 */
#include "library_index.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "platform/normalize.h"
#include "text.h"

namespace {

// The top bit of a file's 16-bit device field marks a link; the other bits are the device's
// position in index.devices, which identity_of and set_identity read with this bit masked off.
constexpr std::uint16_t link_mark = 0x8000U;

bool is_ascii_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// The name's folded form; a name that is not text stands for itself.
// ASCII folds without the library: only its capitals change.
std::string fold(std::string_view name)
{
    // For example "Track.MP3" folds to "track.mp3"; a name that platform::folded_name cannot fold
    // is kept byte for byte.
    std::string result;
    if (is_ascii(name)) {
        result.assign(name);
        for (char &c : result)
            if (is_ascii_upper(c))
                c = static_cast<char>(c - 'A' + 'a');
        return result;
    }
    if (!platform::folded_name(name, result))
        result.assign(name);
    return result;
}

std::uint32_t key_of(std::string_view folded)
{
    // Equal folded names share a key, but different names may share one too, so matching_files
    // still compares each name after finding its key.
    return name_hash(folded);
}

std::uint32_t store_name(library_index &index, std::string_view name)
{
    // Names are kept as an offset and size into the arena, not as views, so appending later names
    // cannot leave them dangling.
    const auto at = static_cast<std::uint32_t>(index.arena.size());
    index.arena.append(name);
    return at;
}

std::uint16_t device_number(library_index &index, std::uint64_t device)
{
    // Devices are searched newest first and a new one is appended, so each device value gets
    // exactly one number.
    for (std::size_t at = index.devices.size(); at-- > 0;)
        if (index.devices[at] == device)
            return static_cast<std::uint16_t>(at);
    index.devices.push_back(device);
    return static_cast<std::uint16_t>(index.devices.size() - 1);
}

std::string_view folder_name(const library_index &index, std::uint32_t folder)
{
    // The root folder of a library has name size 0, so its name is empty.
    const library_index::folder_record &record = index.folders[folder];
    return std::string_view(index.arena).substr(record.name_at, record.name_size);
}

// The path of a file: URI, its host left out.
std::string_view uri_path(std::string_view rest)
{
    // "//host/music/a.mp3" gives "/music/a.mp3", "///music/a.mp3" gives the same since the search
    // starts at the third byte, and "//host" with no further slash gives an empty path.
    if (rest.substr(0, 2) != "//")
        return rest;
    const std::size_t slash = rest.find('/', 2);
    return slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
}

// "C:" or the older "C|" that file: URIs wrote.
bool is_drive(std::string_view component)
{
    return component.size() == 2 && (component[1] == ':' || component[1] == '|') &&
           std::isalpha(static_cast<unsigned char>(component[0])) != 0;
}

bool is_word_byte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above count as word bytes, so UTF-8 letters stay inside words instead of
    // splitting them.
    return byte >= 0x80 || std::isalnum(byte) != 0 || c == '_';
}

// The words of one are a contiguous run of the other's.
bool words_within(const std::vector<std::string_view> &part,
                  const std::vector<std::string_view> &whole)
{
    // An empty run is never within; ["live"] is within ["2001", "live", "tour"], found at start 1.
    if (part.empty() || part.size() > whole.size())
        return false;
    for (std::size_t start = 0; start + part.size() <= whole.size(); ++start) {
        const auto from = whole.begin() + static_cast<std::ptrdiff_t>(start);
        if (std::equal(part.begin(), part.end(), from))
            return true;
    }
    return false;
}

// The words of the entry's nearest folder, folded, found once per entry.
bool folders_agree(const std::vector<std::string_view> &entry_words, const std::string &file_folder)
{
    const std::vector<std::string_view> file_words = words_of(file_folder);
    // Tried both ways round, so "abba" agrees with "abba gold hits" and "abba gold hits" with
    // "abba".
    return words_within(entry_words, file_words) || words_within(file_words, entry_words);
}

// The name equals the folded text once folded; ASCII is compared in place,
// since most names are ASCII and many files share a name.
bool equals_folded(std::string_view name, const std::string &folded)
{
    // Non-ASCII names are folded in full; ASCII is lowered one byte at a time and compared without
    // building a string.
    if (!is_ascii(name))
        return fold(name) == folded;
    if (name.size() != folded.size())
        return false;
    for (std::size_t at = 0; at < name.size(); ++at) {
        const char c = name[at];
        if ((is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c) != folded[at])
            return false;
    }
    return true;
}

// Compared member by member: agreement with the nearest folder outweighs any number of equal
// folders, which outweigh exact case.
struct rank {
    bool agree;
    std::size_t score;
    bool exact;
};

bool operator==(const rank &one, const rank &other)
{
    return std::tie(one.agree, one.score, one.exact) ==
           std::tie(other.agree, other.score, other.exact);
}

bool operator<(const rank &one, const rank &other)
{
    return std::tie(one.agree, one.score, one.exact) <
           std::tie(other.agree, other.score, other.exact);
}

// The match's rank for the entry whose folders are given folded, nearest
// last.
struct entry_folders {
    std::vector<std::string> folded; // outermost first
    std::vector<std::string_view> nearest_words;
};

// The match's rank, its folders read from the nearest up to the library's
// own folder, which does not count.
rank rank_of(const library_index &index, const entry_folders &entry, const match &found)
{
    // The k-th nearest folder of the file is compared with the k-th nearest of the entry, stopping
    // at the library root. For entry folders [rock, abba, gold] and a file in root/abba/gold: gold
    // equals gold (score 1, agree), abba equals abba (score 2), then the root ends the walk.
    rank result{false, 0, found.exact};
    std::uint32_t folder = index.files[found.file].folder;
    for (std::size_t back = 1; back <= entry.folded.size(); ++back) {
        if (index.folders[folder].parent == library_index::no_folder)
            break;
        const std::string_view name = folder_name(index, folder);
        const bool equal = equals_folded(name, entry.folded[entry.folded.size() - back]);
        if (equal)
            ++result.score;
        // Only the nearest folder decides agreement: equal, or one's words a contiguous run of the
        // other's.
        if (back == 1)
            result.agree = equal || folders_agree(entry.nearest_words, fold(name));
        folder = index.folders[folder].parent;
    }
    return result;
}

struct ranked_match {
    std::uint32_t file;
    rank value;
    library_identity identity;
    // An all-zero identity counts as unknown, and same_file never merges unknown matches, so each
    // stays a file of its own.
    bool known; // identity known
};

bool same_file(const ranked_match &one, const ranked_match &other)
{
    return one.known && other.known && one.identity.device == other.identity.device &&
           one.identity.index == other.identity.index;
}

// Among paths of one file with equal rank: one that is no link, then the
// shortest, then the first in byte order.
bool better_path(const library_index &index, std::uint32_t one, std::uint32_t other)
{
    // A path that is no link wins first; then for example "/m/a.mp3" beats "/music/a.mp3" by
    // length, and equal lengths fall to byte order.
    if (is_link(index, one) != is_link(index, other))
        return !is_link(index, one);
    const std::string one_path = full_path_of(index, one);
    const std::string other_path = full_path_of(index, other);
    if (one_path.size() != other_path.size())
        return one_path.size() < other_path.size();
    return one_path < other_path;
}

// Each file once, with its best rank and the path that has it.
std::vector<ranked_match> best_path_per_file(const library_index &index,
                                             std::vector<ranked_match> ranked)
{
    // The sort puts the paths of one file next to each other and the unknown identities last, so a
    // single forward pass can merge neighbours.
    std::sort(ranked.begin(), ranked.end(), [](const ranked_match &one, const ranked_match &other) {
        return std::make_tuple(!one.known, one.identity.device, one.identity.index, one.file) <
               std::make_tuple(!other.known, other.identity.device, other.identity.index,
                               other.file);
    });
    std::vector<ranked_match> files;
    for (const ranked_match &path : ranked) {
        if (files.empty() || !same_file(files.back(), path)) {
            files.push_back(path);
            continue;
        }
        ranked_match &kept = files.back();
        // A higher rank replaces the kept path; an equal rank replaces it only with a better path.
        if (kept.value < path.value ||
            (kept.value == path.value && better_path(index, path.file, kept.file)))
            kept = path;
    }
    return files;
}

} // namespace

std::uint32_t add_library(library_index &index, std::string_view root_path)
{
    index.roots.emplace_back(root_path);
    // The root gets no parent, no name (size 0 at the arena's end) and the number of its root
    // path; the returned folder number is what add_folder and add_file take as parent.
    index.folders.push_back({library_index::no_folder,
                             static_cast<std::uint32_t>(index.roots.size() - 1),
                             static_cast<std::uint32_t>(index.arena.size()), 0});
    return static_cast<std::uint32_t>(index.folders.size() - 1);
}

std::uint32_t add_folder(library_index &index, std::uint32_t parent, std::string_view name)
{
    const std::uint32_t root = index.folders[parent].root;
    const std::uint32_t at = store_name(index, name);
    index.folders.push_back({parent, root, at, static_cast<std::uint32_t>(name.size())});
    return static_cast<std::uint32_t>(index.folders.size() - 1);
}

void add_file(library_index &index, std::uint32_t folder, std::string_view name,
              library_identity identity, bool is_link)
{
    library_index::file_record record{};
    // The key stays 0 until finish_index; the 64-bit file index is stored as two 32-bit halves
    // that identity_of joins again.
    record.key = 0;
    record.folder = folder;
    record.name_at = store_name(index, name);
    record.name_size = static_cast<std::uint16_t>(name.size());
    record.device = static_cast<std::uint16_t>(device_number(index, identity.device) |
                                               (is_link ? link_mark : 0U));
    record.index_low = static_cast<std::uint32_t>(identity.index);
    record.index_high = static_cast<std::uint32_t>(identity.index >> 32U);
    index.files.push_back(record);
}

void finish_index(library_index &index)
{
    // Keys are computed from the folded names once all files are in; the sort by key then folder
    // then name is what lets matching_files use lower_bound.
    for (library_index::file_record &record : index.files)
        record.key =
            key_of(fold(std::string_view(index.arena).substr(record.name_at, record.name_size)));
    const std::string_view arena = index.arena;
    std::sort(
        index.files.begin(), index.files.end(),
        [arena](const library_index::file_record &one, const library_index::file_record &other) {
            if (one.key != other.key)
                return one.key < other.key;
            if (one.folder != other.folder)
                return one.folder < other.folder;
            return arena.substr(one.name_at, one.name_size) <
                   arena.substr(other.name_at, other.name_size);
        });
    index.files.shrink_to_fit();
    index.folders.shrink_to_fit();
    index.arena.shrink_to_fit();
    index.finished = true;
}

std::size_t file_count(const library_index &index)
{
    return index.files.size();
}

library_identity identity_of(const library_index &index, std::uint32_t file)
{
    const library_index::file_record &record = index.files[file];
    return {index.devices[record.device & ~link_mark],
            static_cast<std::uint64_t>(record.index_high) << 32U | record.index_low};
}

void set_identity(library_index &index, std::uint32_t file, library_identity identity)
{
    library_index::file_record &record = index.files[file];
    // A new identity keeps the file's link mark.
    record.device = static_cast<std::uint16_t>(device_number(index, identity.device) |
                                               (record.device & link_mark));
    record.index_low = static_cast<std::uint32_t>(identity.index);
    record.index_high = static_cast<std::uint32_t>(identity.index >> 32U);
}

bool is_link(const library_index &index, std::uint32_t file)
{
    return (index.files[file].device & link_mark) != 0;
}

std::string_view name_of(const library_index &index, std::uint32_t file)
{
    const library_index::file_record &record = index.files[file];
    return std::string_view(index.arena).substr(record.name_at, record.name_size);
}

std::vector<std::string_view> folders_of(const library_index &index, std::uint32_t file)
{
    std::vector<std::string_view> folders;
    // The walk goes up from the file's folder and stops before the root, whose name is left out;
    // the reversal puts the outermost folder first.
    for (std::uint32_t folder = index.files[file].folder;
         index.folders[folder].parent != library_index::no_folder;
         folder = index.folders[folder].parent)
        folders.push_back(folder_name(index, folder));
    std::reverse(folders.begin(), folders.end());
    return folders;
}

std::uint32_t root_of(const library_index &index, std::uint32_t file)
{
    return index.folders[index.files[file].folder].root;
}

std::string path_below_root(const library_index &index, std::uint32_t file)
{
    std::string path;
    for (const std::string_view folder : folders_of(index, file)) {
        path.append(folder);
        path += '/';
    }
    path.append(name_of(index, file));
    return path;
}

std::string full_path_of(const library_index &index, std::uint32_t file)
{
    std::string path = index.roots[root_of(index, file)];
    // A slash is added only if the root lacks one: root "/music", folder "abba" and name "x.mp3"
    // give "/music/abba/x.mp3".
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + path_below_root(index, file);
}

entry_names names_of_entry(std::string_view line)
{
    entry_names names;
    // as_written is the raw last component after any slash or backslash, kept as it stands in the
    // playlist.
    const std::size_t written_start = line.find_last_of("/\\");
    names.as_written.assign(
        written_start == std::string_view::npos ? line : line.substr(written_start + 1));
    std::string_view path = trim_blanks(line);
    if (has_file_scheme(path))
        path = uri_path(path.substr(5));
    std::string read(path);
    std::replace(read.begin(), read.end(), '\\', '/');
    read = percent_decoded(read);
    if (!is_valid_utf8(read))
        read = windows_1252_to_utf8(read);
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = read.find('/', start);
        const std::string_view component = std::string_view(read).substr(
            start, slash == std::string::npos ? slash : slash - start);
        if (slash == std::string::npos) {
            names.as_read.assign(trim_blanks(component));
            break;
        }
        // A drive is skipped only as the first component, at the start or just after a leading
        // slash.
        const bool first = names.folders.empty() && start <= 1;
        if (!component.empty() && component != "." && component != ".." &&
            !(first && is_drive(component)))
            names.folders.emplace_back(component);
        start = slash + 1;
    }
    return names;
}

std::vector<match> matching_files(const library_index &index, const entry_names &names)
{
    std::vector<match> found;
    const std::string_view arena = index.arena;
    std::vector<std::string> folded;
    // Both names are folded and an equal pair kept once, so a file named by both is not listed
    // twice.
    for (const std::string *name : {&names.as_read, &names.as_written})
        if (!name->empty())
            folded.push_back(fold(*name));
    if (folded.size() == 2 && folded[0] == folded[1])
        folded.pop_back();
    std::vector<std::uint32_t> keys;
    keys.reserve(folded.size());
    for (const std::string &one : folded)
        keys.push_back(key_of(one));
    // Each key's files once: two names with one key are looked for together.
    for (std::size_t which = 0; which < keys.size(); ++which) {
        // When both names share a key their files are scanned once, since each file is tested
        // against every folded name.
        if (which == 1 && keys[1] == keys[0])
            break;
        const std::uint32_t key = keys[which];
        auto at = std::lower_bound(index.files.begin(), index.files.end(), key,
                                   [](const library_index::file_record &record,
                                      std::uint32_t wanted) { return record.key < wanted; });
        for (; at != index.files.end() && at->key == key; ++at) {
            const std::string_view file_name = arena.substr(at->name_at, at->name_size);
            const bool named =
                std::any_of(folded.begin(), folded.end(),
                            [&](const std::string &one) { return equals_folded(file_name, one); });
            if (named)
                found.push_back({static_cast<std::uint32_t>(at - index.files.begin()),
                                 file_name == names.as_read || file_name == names.as_written});
        }
    }
    // Sorted by file number, so the result follows the index's order rather than the order the
    // keys were searched.
    std::sort(found.begin(), found.end(),
              [](const match &one, const match &other) { return one.file < other.file; });
    return found;
}

std::vector<std::string_view> words_of(std::string_view folded)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < folded.size()) {
        while (at < folded.size() && !is_word_byte(folded[at]))
            ++at;
        const std::size_t start = at;
        while (at < folded.size() && is_word_byte(folded[at]))
            ++at;
        if (at > start)
            words.push_back(folded.substr(start, at - start));
    }
    return words;
}

bool says_more_than_a_number(std::string_view name)
{
    // The extension is dropped unless the dot leads the name: "Track 01.mp3" has only the words
    // "track" and "01" and says nothing, while "01 Waterloo.mp3" says more.
    const std::string folded = fold(name);
    const std::size_t dot = folded.rfind('.');
    const std::string_view stem = std::string_view(folded).substr(
        0, dot == 0 || dot == std::string::npos ? folded.size() : dot);
    for (const std::string_view word : words_of(stem)) {
        const bool digits =
            std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits && word != "track")
            return true;
    }
    return false;
}

choice choose_file(const library_index &index, const entry_names &names,
                   const std::vector<match> &matches)
{
    entry_folders entry;
    entry.folded.reserve(names.folders.size());
    for (const std::string &folder : names.folders)
        entry.folded.push_back(fold(folder));
    if (!entry.folded.empty())
        entry.nearest_words = words_of(entry.folded.back());
    std::vector<ranked_match> ranked;
    ranked.reserve(matches.size());
    for (const match &found : matches) {
        const library_identity identity = identity_of(index, found.file);
        ranked.push_back({found.file, rank_of(index, entry, found), identity,
                          identity.device != 0 || identity.index != 0});
    }
    const std::vector<ranked_match> files = best_path_per_file(index, std::move(ranked));
    if (files.empty())
        return {choice_kind::none, 0, 0};
    const auto best = std::max_element(
        files.begin(), files.end(),
        [](const ranked_match &one, const ranked_match &other) { return one.value < other.value; });
    const auto tied = static_cast<std::size_t>(
        std::count_if(files.begin(), files.end(),
                      [&best](const ranked_match &one) { return one.value == best->value; }));
    // A best match is acceptable if it agrees with the nearest folder, or if the entry names no
    // folders to compare with.
    const bool acceptable = best->value.agree || entry.folded.empty();
    // Several files tied at the best rank make the entry ambiguous, with their count, when
    // acceptable, and unmatched otherwise.
    if (tied > 1)
        return acceptable ? choice{choice_kind::ambiguous, 0, tied}
                          : choice{choice_kind::none, 0, 0};
    // A best match that does not agree is still chosen when it is the only file found and the
    // entry's name is more than a track number.
    if (acceptable || (files.size() == 1 && says_more_than_a_number(names.as_read)))
        return {choice_kind::chosen, best->file, 0};
    return {choice_kind::none, 0, 0};
}
