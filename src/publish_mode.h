// How the copy takes the save name's place, decided before the run from
// what the older copy is and what the run could make of it.
#pragma once

enum class publish_mode {
    direct,   // written as the run goes: a FIFO or a device
    replace,  // a private temporary file renamed over the save name
    in_place, // the older copy overwritten from the temporary file at the end
    refuse,   // "couldn't open file", nothing written
};

// What begin_copy found, in the order it looks.
struct publish_facts {
    bool opened;              // the kernel lets the save name be opened for writing
    bool regular;             // a regular file, or nothing yet under the save name
    bool older_exists;        // an older copy is there
    bool temporary_beside;    // a temporary file was made in the target's folder
    bool folder_refuses;      // ...and failing that, the folder's permissions refused it
    bool temporary_elsewhere; // a private temporary file was made in the system's folder
    bool metadata_kept;       // owner, group, mode, ACL and user attributes set on it
    bool other_links;         // the older copy has other hard links
    bool rename_refused;      // a sticky folder or a mount point would refuse the rename
};

publish_mode choose_publish_mode(const publish_facts &facts);
