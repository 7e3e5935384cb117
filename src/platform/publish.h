// Publishing the copy: a private temporary file beside the target, then a
// rename over it, or, where a rename would change what the older copy is,
// the older copy overwritten from the temporary file once the run is done.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/path.h"
#include "publish_mode.h"

namespace platform {

// The copy under construction. Until publish_copy or abandon_copy, an
// interruption (on POSIX every signal that ends a process by default, as
// coreutils lists them; on Windows Ctrl-C, Ctrl-Break, closing the console)
// removes the temporary file and ends the process as it would have ended
// anyway.
struct pending_copy {
    std::FILE *file = nullptr; // null when the copy cannot be written
    native_string target;      // what the save name names, links followed
    native_string temporary;   // empty when there is no named temporary file
    publish_mode mode = publish_mode::refuse;
    int folder = -1; // the target's folder, held for the run (POSIX)
    int older = -1;  // the older copy, open for writing in place (POSIX)
};

// Opens the copy for the save path, deciding before the run how it will be
// published. file is null ("couldn't open file") when the save name may
// not be written, or no private place for the copy can be made.
pending_copy begin_copy(const native_string &save_path);

// Syncs and closes the copy (its writer already flushed) and puts it under
// the save name: renamed over it, or written into the older copy. False
// when any of it failed; a renamed copy then leaves the save name as it was.
bool publish_copy(pending_copy &copy);

// Closes the copy and removes the temporary file, leaving the save name as
// it was.
void abandon_copy(pending_copy &copy);

// The playlist's size and change time, taken when its reading starts.
struct read_start {
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t change_seconds = 0;
    std::int64_t change_nanoseconds = 0;
};

read_start note_read_start(std::FILE *playlist);

// The playlist shrank or was written over while it was read; one that only
// grew (appended to) has not.
bool changed_while_read(std::FILE *playlist, const read_start &start);

} // namespace platform
