// What tells one file or folder from another, and the comparisons that the
// checks on the save name make: the same file, the same folder.
#pragma once

#include <cstdint>

struct file_identity {
    std::uint64_t device; // the device, or the volume's serial number
    std::uint64_t index;  // the inode number, or the file index
    std::uint64_t size;
    std::int64_t modified_seconds;
    std::int64_t modified_nanoseconds;
};

// One file: the same index on the same device, or, on another device, the
// same index, size and modification time, as a stacked file system (a
// passthrough mount, an overlay) shows the file beneath it. Some file
// systems give every file the index 0: it tells nothing there.
inline bool is_same_identity(const file_identity &one, const file_identity &other)
{
    if (one.index != other.index)
        return false;
    if (one.device == other.device)
        return true;
    return one.index != 0 && one.size == other.size &&
           one.modified_seconds == other.modified_seconds &&
           one.modified_nanoseconds == other.modified_nanoseconds;
}

// One folder: the same index on the same device. A folder seen through a
// stacked file system is another folder, whose names the entries would not
// find the same way.
inline bool is_same_folder(const file_identity &one, const file_identity &other)
{
    return one.device == other.device && one.index == other.index;
}
