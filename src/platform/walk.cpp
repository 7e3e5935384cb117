// The walk's order, shared by the platforms: folders are read several at a
// time on a pool of threads, and their listings are taken into the index in
// one fixed order (each library depth first, a folder's entries in byte
// order of their names), so that the index is the same however the reads
// interleave.
#include "platform/walk.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/waits.h"
#include "platform/walk_listing.h"
#include "pool.h"

namespace platform {

namespace {

struct finished_reads;

// A folder to read; once read, its listing and the folders in it.
struct read_node {
    pool_task task{};
    finished_reads *finished_to = nullptr;
    read_node *parent = nullptr;
    read_node *next_finished = nullptr;
    native_string path;
    std::size_t group = 0; // the pool's group of the reads of its folders
    bool is_root = false;
    bool started = false;
    bool reported = false; // on the finished list; under its lock
    bool finished = false; // and seen by the walking thread
    bool out_of_memory = false;
    bool waited = false; // for a disk or a server
    folder_listing listing{};
    std::uint32_t folder = 0; // in the index, once its parent is taken
    std::vector<std::unique_ptr<read_node>> children{};
    std::size_t children_reading = 0; // started and not yet finished
};

// The reads the pool has finished, linked through the nodes themselves so
// that a pool thread never allocates. The walking thread is woken for the
// read it waits for, or once a few have finished: waking it for each one
// would cost a switch each time.
struct finished_reads {
    std::mutex lock;
    std::condition_variable arrived;
    read_node *first = nullptr;
    std::size_t count = 0;
    const read_node *awaited = nullptr;
    bool awaited_done = false;
};

constexpr std::size_t reads_per_wake = 4;

// Reads that do not wait gain nothing from more threads than there are
// processors; those that wait for a disk or a server gain from every one.
constexpr std::size_t threads_for_reads_that_do_not_wait = 4;

void sort_listing(folder_listing &listing);

void run_read(void *argument, void * /*thread_state*/)
{
    auto &node = *static_cast<read_node *>(argument);
    wait_meter meter{};
    start_meter(meter);
    // An exception must not leave a pool thread.
    try {
        list_folder(node.path, node.is_root, node.listing);
        note_test(meter);
        node.waited = waits_seen(meter) > 0;
        if (node.listing.status == listing_status::listed)
            sort_listing(node.listing);
    } catch (const std::bad_alloc &) {
        node.out_of_memory = true;
    }
    finished_reads &finished = *node.finished_to;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> held(finished.lock);
        node.next_finished = finished.first;
        node.reported = true;
        finished.first = &node;
        ++finished.count;
        finished.awaited_done = finished.awaited_done || &node == finished.awaited;
        wake = finished.awaited_done || finished.count >= reads_per_wake;
    }
    if (wake)
        finished.arrived.notify_one();
}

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

// A folder being taken into the index, and the next of its folders.
struct visit {
    read_node *node;
    std::size_t next_child;
};

struct walker {
    library_index &index;
    const walk_tuning &tuning;
    std::vector<std::unique_ptr<read_node>> roots{};
    std::size_t library = 0;     // the one being taken
    std::vector<visit> taking{}; // its folders being taken, outermost first
    std::vector<visit> ahead{};  // for start_reads
    std::size_t unindexed = 0;   // started and not yet taken into the index
    std::size_t reading = 0;     // started and not yet finished
    std::size_t wait_credit = 0; // grows with reads that waited, shrinks with others
    bool threads_wide = true;    // every thread may read
    std::size_t groups = 0;
    finished_reads finished{};
    // Declared last: its threads work on the nodes above.
    pool_handle pool{};
};

void start_read(walker &w, read_node &node)
{
    node.started = true;
    ++w.unindexed;
    ++w.reading;
    if (node.parent != nullptr)
        ++node.parent->children_reading;
    // A folder's own reads share a group: a share serves the lookups in one
    // folder one at a time, so the threads are best spread over folders of
    // different parents.
    node.task =
        pool_task(run_read, &node, node.parent != nullptr ? node.parent->group : node.group);
    if (w.pool) {
        pool_task *task = &node.task;
        submit(*w.pool, &task, 1);
    } else {
        run_read(&node, nullptr);
    }
}

// Starts the reads of the folders the index takes next, as far ahead as
// in_flight reaches, and at most per_folder of one folder's at a time, so
// that a wide folder leaves room for the folders in the ones read before.
void start_reads(walker &w)
{
    const std::size_t in_flight = std::max<std::size_t>(w.tuning.in_flight, 1);
    // With twice as many reads pending as threads that may read, looking
    // ahead again can wait.
    if (!w.pool || w.unindexed >= in_flight ||
        w.reading >= 2 * (w.threads_wide ? w.tuning.threads : threads_for_reads_that_do_not_wait))
        return;
    const std::size_t per_folder = std::max<std::size_t>(w.tuning.per_folder, 1);
    std::size_t room = in_flight;
    std::vector<visit> &ahead = w.ahead;
    ahead.assign(w.taking.begin(), w.taking.end());
    std::size_t next_library = w.library + 1;
    while (room > 0) {
        if (ahead.empty()) {
            if (next_library == w.roots.size())
                break;
            read_node &root = *w.roots[next_library++];
            --room;
            if (root.finished)
                ahead.push_back({&root, 0});
            continue;
        }
        visit &top = ahead.back();
        if (top.next_child == top.node->children.size()) {
            ahead.pop_back();
            continue;
        }
        read_node &folder = *top.node->children[top.next_child++];
        --room;
        if (!folder.started) {
            // Its later folders wait their turn.
            if (top.node->children_reading >= per_folder)
                ahead.pop_back();
            else
                start_read(w, folder);
        } else if (folder.finished && !folder.children.empty()) {
            ahead.push_back({&folder, 0});
        }
    }
}

void limit_threads(walker &w)
{
    const bool wide = w.wait_credit > 0;
    if (!w.pool || wide == w.threads_wide)
        return;
    w.threads_wide = wide;
    limit_running(*w.pool, wide ? w.tuning.threads : threads_for_reads_that_do_not_wait);
}

// The read's folders, to be read in turn.
void expand(walker &w, read_node &node)
{
    const std::string_view names = node.listing.names;
    for (const listed_entry &entry : node.listing.entries) {
        if (!entry.is_folder)
            continue;
        auto child = std::make_unique<read_node>();
        child->finished_to = &w.finished;
        child->parent = &node;
        child->path = joined(node.path, names.substr(entry.name_at, entry.name_size));
        node.children.push_back(std::move(child));
    }
    node.group = ++w.groups;
}

// Waits for the awaited read, or a few others, to finish and takes note of
// those finished; false when one could not be read because its server did
// not answer.
bool note_finished_reads(walker &w, const read_node &awaited)
{
    read_node *first = nullptr;
    {
        finished_reads &finished = w.finished;
        std::unique_lock<std::mutex> held(finished.lock);
        finished.awaited = &awaited;
        finished.awaited_done = awaited.reported;
        finished.arrived.wait(held, [&finished] {
            return finished.first != nullptr &&
                   (finished.awaited_done || finished.count >= reads_per_wake);
        });
        first = std::exchange(finished.first, nullptr);
        finished.count = 0;
    }
    bool answered = true;
    for (read_node *node = first; node != nullptr; node = node->next_finished) {
        node->finished = true;
        --w.reading;
        // One read that waited keeps the threads at work for eight that do
        // not.
        w.wait_credit = node->waited ? std::min<std::size_t>(w.wait_credit + 8, 64)
                                     : w.wait_credit - (w.wait_credit > 0 ? 1 : 0);
        if (node->parent != nullptr)
            --node->parent->children_reading;
        if (node->out_of_memory)
            throw std::bad_alloc();
        if (node->listing.status == listing_status::failed)
            answered = false;
        else if (node->listing.status == listing_status::listed)
            expand(w, *node);
    }
    limit_threads(w);
    return answered;
}

// Until the node is read; false when the walk must stop.
bool await_read(walker &w, read_node &node)
{
    if (!node.started)
        start_read(w, node);
    while (!node.finished) {
        start_reads(w);
        if (!note_finished_reads(w, node))
            return false;
    }
    // The pool lets go of the task just after the read is noted.
    if (w.pool)
        wait_for(*w.pool, node.task);
    return true;
}

void take_listing(walker &w, read_node &node)
{
    const std::string_view names = node.listing.names;
    std::size_t child = 0;
    for (const listed_entry &entry : node.listing.entries) {
        const std::string_view name = names.substr(entry.name_at, entry.name_size);
        if (entry.is_folder)
            node.children[child++]->folder = add_folder(w.index, node.folder, name);
        else
            add_file(w.index, node.folder, name, entry.identity, entry.is_link);
    }
    node.listing = folder_listing{};
    --w.unindexed;
}

// Takes the library's folders into the index, each before the folders in
// it; false when the walk must stop.
bool take_library(walker &w, read_node &library)
{
    if (!await_read(w, library))
        return false;
    take_listing(w, library);
    w.taking.assign(1, {&library, 0});
    while (!w.taking.empty()) {
        visit &top = w.taking.back();
        if (top.next_child == top.node->children.size()) {
            top.node->children.clear();
            w.taking.pop_back();
            continue;
        }
        read_node &child = *top.node->children[top.next_child++];
        if (!await_read(w, child))
            return false;
        take_listing(w, child);
        w.taking.push_back({&child, 0});
    }
    return true;
}

} // namespace

walk_outcome walk_libraries(const std::vector<native_string> &folders, library_index &index,
                            const walk_tuning &tuning)
{
    walker w{index, tuning};
    for (const native_string &folder : folders) {
        auto root = std::make_unique<read_node>();
        root->finished_to = &w.finished;
        root->path = folder;
        root->is_root = true;
        root->group = ++w.groups;
        root->folder = add_library(index, absolute_spelling(folder));
        w.roots.push_back(std::move(root));
    }
    if (tuning.threads > 0)
        w.pool = start_pool(tuning.threads, 256 << 10);
    if (w.pool) {
        for (const auto &root : w.roots)
            start_read(w, *root);
    }
    for (; w.library < w.roots.size(); ++w.library) {
        read_node &root = *w.roots[w.library];
        if (!root.started)
            start_read(w, root);
        if (!take_library(w, root))
            return walk_outcome::failed;
    }
    w.pool.reset();
    finish_index(index);
    return walk_outcome::walked;
}

void add_listed(folder_listing &listing, std::string_view name, bool is_folder, bool is_link,
                library_identity identity)
{
    listing.entries.push_back({static_cast<std::uint32_t>(listing.names.size()),
                               static_cast<std::uint32_t>(name.size()), is_folder, is_link,
                               identity});
    listing.names += name;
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
