// The files of a music library, held compactly, and the rule that picks
// the file an entry's missing path most likely moved to. Nothing here
// touches the file system: the walk fills the index, and the tests fill it
// by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One file, whatever path reaches it: a device (a volume's serial number)
// and the index of the file there. Both 0 where it is not known yet; such a
// path is a file of its own.
struct library_identity {
    std::uint64_t device;
    std::uint64_t index;
};

// Names are UTF-8 where they are text, and the bytes the system gave
// otherwise. Each folder's path is held once, as its parent and its name;
// the names live in one arena. A file costs 24 bytes and its name.
struct library_index {
    struct folder_record {
        std::uint32_t parent; // no_folder for a library's own folder
        std::uint32_t root;   // which library
        std::uint32_t name_at;
        std::uint32_t name_size;
    };
    struct file_record {
        std::uint32_t key; // hash of the folded name, the order of the table
        std::uint32_t folder;
        std::uint32_t name_at;
        std::uint16_t name_size;
        std::uint16_t device; // into devices; the top bit marks a link
        std::uint32_t index_low;
        std::uint32_t index_high;
    };
    static constexpr std::uint32_t no_folder = 0xFFFFFFFFU;
    std::vector<std::string> roots; // each library's folder, as the new paths begin
    std::vector<folder_record> folders;
    std::vector<file_record> files;
    std::vector<std::uint64_t> devices;
    std::string arena;
    bool finished = false;
};

// Building: libraries, then folders and files in any order, then
// finish_index once. Returns the library's own folder.
std::uint32_t add_library(library_index &index, std::string_view root_path);
std::uint32_t add_folder(library_index &index, std::uint32_t parent, std::string_view name);
// is_link: the path reaches the file through a symbolic link.
void add_file(library_index &index, std::uint32_t folder, std::string_view name,
              library_identity identity, bool is_link);
// Sorts the files by their folded names and gives back spare capacity.
void finish_index(library_index &index);

std::size_t file_count(const library_index &index);
library_identity identity_of(const library_index &index, std::uint32_t file);
void set_identity(library_index &index, std::uint32_t file, library_identity identity);
bool is_link(const library_index &index, std::uint32_t file);
std::string_view name_of(const library_index &index, std::uint32_t file);
// The folders from the library's own folder down to the file's, not
// counting the library's folder itself.
std::vector<std::string_view> folders_of(const library_index &index, std::uint32_t file);
// The library's folder, then the folders and the name, joined by '/'.
std::string full_path_of(const library_index &index, std::uint32_t file);
// The same below the library's folder.
std::string path_below_root(const library_index &index, std::uint32_t file);
std::uint32_t root_of(const library_index &index, std::uint32_t file);

// What an entry's path line says about the file it named.
struct entry_names {
    std::string as_read;              // the last component, as the reading rules take it
    std::string as_written;           // the last component of the line as it stands
    std::vector<std::string> folders; // as read, outermost first; no ".", ".." or drive
};

// line: the path line without its line end, as the reader hands it out
// (UTF-8 for a UTF-16 playlist).
entry_names names_of_entry(std::string_view line);

struct match {
    std::uint32_t file;
    bool exact; // the name is one of the entry's byte for byte
};

// Every file whose name equals one of the entry's, exactly or folded, in
// the index's order.
std::vector<match> matching_files(const library_index &index, const entry_names &names);

enum class choice_kind {
    none,      // no file, or none the rule takes
    chosen,    // file is where the entry's file went
    ambiguous, // tied files, that many
};

struct choice {
    choice_kind kind;
    std::uint32_t file; // chosen: the path to write
    std::size_t tied;   // ambiguous: how many files tie
};

// The rule, among the matches (identities filled in where they can be).
choice choose_file(const library_index &index, const entry_names &names,
                   const std::vector<match> &matches);

// Runs of letters, digits and '_' in folded text; every non-ASCII byte
// counts as a letter.
std::vector<std::string_view> words_of(std::string_view folded);

// The name without its extension holds a word that is neither all digits
// nor "track": "06.mp3" and "Track 06.wma" say no more than a number.
bool says_more_than_a_number(std::string_view name);
