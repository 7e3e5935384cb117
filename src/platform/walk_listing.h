// One folder's listing, read by the platform's walk on a pool thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library_index.h"
#include "platform/path.h"

namespace platform {

struct listed_entry {
    std::uint32_t name_at; // in the listing's names
    std::uint32_t name_size;
    bool is_folder; // a folder to enter
    bool is_link;   // a link to a regular file
    library_identity identity;
};

enum class listing_status {
    listed,
    skipped, // not readable for permission, or gone
    failed,  // the server did not answer
};

struct folder_listing {
    std::string names;
    std::vector<listed_entry> entries;
    listing_status status;
};

// Reads the folder at path; follow: the path may be a link to a folder
// (a library's own folder). Never throws but std::bad_alloc.
void list_folder(const native_string &path, bool follow, folder_listing &listing);

// Adds the name to the listing.
void add_listed(folder_listing &listing, std::string_view name, bool is_folder, bool is_link,
                library_identity identity);

// A folder name the walk does not enter, in any ASCII case.
bool is_skipped_folder(std::string_view name);

} // namespace platform
