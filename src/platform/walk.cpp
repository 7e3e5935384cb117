// The walk's order, shared by the platforms: folders are read several at a
// time on a pool of threads, and their listings are taken into the index
// one by one in the order the folders were found, so that the index is the
// same however the reads interleave.
#include "platform/walk.h"

#include <algorithm>
#include <deque>
#include <new>

#include "platform/walk_listing.h"
#include "pool.h"

namespace platform {

namespace {

struct folder_read {
    pool_task task{};
    native_string path;
    std::uint32_t folder = 0;
    bool is_root = false;
    bool out_of_memory = false;
    folder_listing listing{};
};

void run_read(void *argument, void * /*thread_state*/)
{
    auto &read = *static_cast<folder_read *>(argument);
    // An exception must not leave a pool thread.
    try {
        list_folder(read.path, read.is_root, read.listing);
    } catch (const std::bad_alloc &) {
        read.out_of_memory = true;
    }
}

struct waiting_folder {
    native_string path;
    std::uint32_t folder;
    bool is_root;
};

native_string joined(const native_string &folder, std::string_view utf8_name)
{
    native_string path = folder;
#ifdef _WIN32
    if (path.empty() || (path.back() != L'\\' && path.back() != L'/'))
        path += L'\\';
#else
    if (path.empty() || path.back() != '/')
        path += '/';
#endif
    return path + native_path(utf8_name);
}

// The listing's entries in byte order of their names, whatever order the
// system gave them in.
void sort_listing(folder_listing &listing)
{
    const std::string_view names = listing.names;
    std::sort(listing.entries.begin(), listing.entries.end(),
              [names](const listed_entry &one, const listed_entry &other) {
                  return names.substr(one.name_at, one.name_size) <
                         names.substr(other.name_at, other.name_size);
              });
}

void take_listing(library_index &index, const folder_read &read,
                  std::deque<waiting_folder> &waiting)
{
    const std::string_view names = read.listing.names;
    for (const listed_entry &entry : read.listing.entries) {
        const std::string_view name = names.substr(entry.name_at, entry.name_size);
        if (entry.is_folder) {
            const std::uint32_t folder = add_folder(index, read.folder, name);
            waiting.push_back({joined(read.path, name), folder, false});
        } else {
            add_file(index, read.folder, name, entry.identity, entry.is_link);
        }
    }
}

struct walker {
    library_index &index;
    const walk_tuning &tuning;
    std::deque<waiting_folder> waiting{};
    // Declared before the pool, whose threads work on them.
    std::deque<folder_read> reading{};
    pool_handle pool{};
};

void start_read(walker &w)
{
    waiting_folder next = std::move(w.waiting.front());
    w.waiting.pop_front();
    folder_read &read = w.reading.emplace_back();
    read.path = std::move(next.path);
    read.folder = next.folder;
    read.is_root = next.is_root;
    // Reads of one parent's folders go to the pool as one group: a share
    // serves the lookups in one folder one at a time, so the threads are
    // best spread over folders of different parents.
    const std::uint32_t parent = w.index.folders[next.folder].parent;
    read.task = pool_task(run_read, &read, next.is_root ? next.folder : parent);
    if (w.pool) {
        pool_task *task = &read.task;
        submit(*w.pool, &task, 1);
    }
}

// Takes the oldest read into the index; false when the walk must stop.
bool finish_oldest(walker &w)
{
    folder_read &read = w.reading.front();
    if (w.pool)
        wait_for(*w.pool, read.task);
    else
        run_read(&read, nullptr);
    if (read.out_of_memory)
        throw std::bad_alloc();
    if (read.listing.status == listing_status::failed)
        return false;
    if (read.listing.status == listing_status::listed) {
        sort_listing(read.listing);
        take_listing(w.index, read, w.waiting);
    }
    w.reading.pop_front();
    return true;
}

} // namespace

walk_outcome walk_libraries(const std::vector<native_string> &folders, library_index &index,
                            const walk_tuning &tuning)
{
    walker w{index, tuning};
    for (const native_string &folder : folders)
        w.waiting.push_back({folder, add_library(index, absolute_spelling(folder)), true});
    if (tuning.threads > 0)
        w.pool = start_pool(tuning.threads, 256 << 10);
    const std::size_t in_flight = w.pool ? std::max<std::size_t>(tuning.in_flight, 1) : 1;
    while (!w.waiting.empty() || !w.reading.empty()) {
        while (!w.waiting.empty() && w.reading.size() < in_flight)
            start_read(w);
        if (!finish_oldest(w))
            return walk_outcome::failed;
    }
    w.pool.reset();
    finish_index(index);
    return walk_outcome::walked;
}

bool is_skipped_folder(std::string_view name)
{
    static const std::string_view skipped[] = {"#recycle",
                                               "@recycle",
                                               "@eadir",
                                               "#snapshot",
                                               "@recently-snapshot",
                                               "$recycle.bin",
                                               "system volume information",
                                               "lost+found"};
    for (const std::string_view other : skipped) {
        if (other.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t at = 0; at < name.size() && same; ++at) {
            const char c = name[at];
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == other[at];
        }
        if (same)
            return true;
    }
    return false;
}

} // namespace platform
