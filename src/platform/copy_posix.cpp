// The copy on POSIX: written to a private temporary file in the target's
// folder, which is held open for the whole run, then synced and renamed
// over the target; or, where a rename would change what the older copy is
// (its owner, its ACL, its other names, a folder or mount that refuses the
// rename), the older copy is overwritten from the temporary file once the
// run is done, as sort -o does. Either way a run that fails or is
// interrupted before its end leaves the older copy as it was.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include "platform/copy_rules.h"
#include "platform/interruptions.h"
#include "platform/publish.h"

namespace {

// The temporary file, for the signal handler, which may call nothing that
// allocates: its name in the held folder. Empty while there is none.
int temporary_folder = -1;
char temporary_to_remove[NAME_MAX + 1];

} // namespace

// Removes the temporary file and lets the signal end the process as it
// would have without the handler.
extern "C" void remove_temporary_and_end(int signal_number)
{
    if (temporary_to_remove[0] != '\0')
        (void)unlinkat(temporary_folder, temporary_to_remove, 0);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    (void)sigemptyset(&default_action.sa_mask);
    (void)sigaction(signal_number, &default_action, nullptr);
    // Delivered when the handler returns, since the handler blocks it.
    (void)raise(signal_number);
}

namespace platform {

namespace {

// The signals that end a process by default and that coreutils' programs
// clean up after.
const int interruptions[] = {SIGALRM, SIGHUP,    SIGINT,  SIGPIPE, SIGQUIT, SIGTERM,
                             SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2,
#ifdef SIGPOLL
                             SIGPOLL
#endif
};

} // namespace

sigset_t interruption_set()
{
    sigset_t set;
    (void)sigemptyset(&set);
    for (const int signal_number : interruptions)
        (void)sigaddset(&set, signal_number);
    return set;
}

namespace {

// Holds the interruptions off while the temporary file's name and the file
// itself change together, and while the older copy is overwritten.
class interruptions_held {
  public:
    interruptions_held()
    {
        const sigset_t held = interruption_set();
        (void)pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~interruptions_held() { (void)pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    interruptions_held(const interruptions_held &) = delete;
    interruptions_held &operator=(const interruptions_held &) = delete;

  private:
    sigset_t before_{};
};

// A signal that the caller chose to ignore (nohup) stays ignored.
void remove_temporary_on_interruptions()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (const int signal_number : interruptions) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction removing {};
        removing.sa_handler = remove_temporary_and_end;
        removing.sa_mask = interruption_set();
        (void)sigaction(signal_number, &removing, nullptr);
    }
}

// Links are followed, as opening the save name for writing would: the
// file they lead to is replaced and they stay. Empty when the links go
// round in circles or grow too long.
native_string link_target(const native_string &path)
{
    native_string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        char link[PATH_MAX];
        const ssize_t size = readlink(target.c_str(), link, sizeof link);
        if (size < 0)
            return target;
        if (static_cast<std::size_t>(size) == sizeof link)
            return {};
        const native_string to(link, static_cast<std::size_t>(size));
        const native_string folder = folder_of(target);
        target = to[0] == '/' || folder.empty() ? to : join_path(folder, to);
    }
    return {};
}

native_string name_in_folder(const native_string &path)
{
    return path.substr(path.rfind('/') + 1);
}

int open_folder_of(const native_string &path)
{
    const native_string folder = folder_of(path);
    return open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::uint64_t fresh_salt(int attempt)
{
    timespec now{};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<std::uint64_t>(getpid()) << 32U) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 20U) ^
           mixed(static_cast<std::uint64_t>(attempt));
}

// Creates the temporary file in the held folder, never through a link,
// readable and writable by its owner only. Its name is known to the signal
// handler from the moment it exists. -1, with errno, when no file can be
// made there.
int create_temporary(int folder, const native_string &target_name, native_string &made)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const native_string name = temporary_name(target_name, fresh_salt(attempt));
        const interruptions_held held;
        const int descriptor =
            openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            temporary_folder = folder;
            std::memcpy(temporary_to_remove, name.c_str(), name.size() + 1);
            made = name;
            return descriptor;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

void remove_temporary(int folder, const native_string &name)
{
    const interruptions_held held;
    (void)unlinkat(folder, name.c_str(), 0);
    temporary_to_remove[0] = '\0';
}

// A private file with no name, for a copy whose own folder refuses new
// files: nothing is left of it whatever ends the run.
int create_unnamed_elsewhere()
{
    const char *const folder = P_tmpdir;
#ifdef O_TMPFILE
    const int unnamed = open(folder, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (unnamed >= 0)
        return unnamed;
#endif
    const int held = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held < 0)
        return -1;
    native_string name;
    const int descriptor = create_temporary(held, "listsift", name);
    if (descriptor >= 0)
        remove_temporary(held, name);
    (void)close(held);
    return descriptor;
}

// The older copy's user attributes and its ACL pass to the new one; an ACL
// that the new file took from its folder's default goes, as the older copy
// had none. False when any could not be read or set.
bool keep_attributes(int older, int made)
{
#ifdef __linux__
    const char *const acl = "system.posix_acl_access";
    std::vector<char> names(1024);
    ssize_t listed = 0;
    while ((listed = flistxattr(older, names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(names.size() * 2);
    if (listed < 0)
        return errno == ENOTSUP;
    bool kept = true;
    bool had_acl = false;
    std::vector<char> value(1024);
    for (std::size_t at = 0; at < static_cast<std::size_t>(listed);) {
        const std::string name(&names[at]);
        at += name.size() + 1;
        const bool is_acl = name == acl;
        if (!is_acl && name.compare(0, 5, "user.") != 0)
            continue;
        had_acl = had_acl || is_acl;
        ssize_t size = 0;
        while ((size = fgetxattr(older, name.c_str(), value.data(), value.size())) < 0 &&
               errno == ERANGE)
            value.resize(value.size() * 2);
        kept = kept && size >= 0 &&
               fsetxattr(made, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) == 0;
    }
    if (!had_acl && fremovexattr(made, acl) != 0 && errno != ENODATA && errno != ENOTSUP)
        kept = false;
    return kept;
#else
    (void)older;
    (void)made;
    return true;
#endif
}

// Owner and group first, so that no one else gains access on the way, then
// the ACL and attributes, then the mode, which the change of owner may
// have cut (set-user-ID and set-group-ID bits).
bool keep_metadata(int older, const struct stat &older_st, int made)
{
    const bool owned = fchown(made, older_st.st_uid, older_st.st_gid) == 0;
    const bool attributes = owned && keep_attributes(older, made);
    return attributes && fchmod(made, older_st.st_mode & 07777U) == 0;
}

// A bind-mounted file, which no rename may replace.
bool is_mount_point(int folder, const struct stat &folder_st, const native_string &name,
                    const struct stat &older_st)
{
    if (older_st.st_dev != folder_st.st_dev)
        return true;
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
    struct statx extended {};
    if (statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &extended) == 0 &&
        (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
    (void)folder;
    (void)name;
#endif
    return false;
}

// In a sticky folder only the owner of a file or of the folder may rename
// over it.
bool sticky_refuses(const struct stat &folder_st, const struct stat &older_st)
{
    const uid_t runner = geteuid();
    return (folder_st.st_mode & S_ISVTX) != 0 && runner != 0 && older_st.st_uid != runner &&
           folder_st.st_uid != runner;
}

bool same_file(const struct stat &one, const struct stat &other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

mode_t mode_of_new_files()
{
    const mode_t mask = umask(077);
    (void)umask(mask);
    return 0666U & ~mask;
}

// What the save name leads to, as the kernel sees it.
struct resolved {
    bool opened = false;     // the kernel lets a plain open write there
    bool regular = true;     // a regular file, or nothing yet
    int older = -1;          // the older copy, open for writing
    struct stat older_st {}; // valid when older >= 0
    native_string target;    // the path that the copy takes
    int folder = -1;         // the target's folder, held
};

// The kernel opens the save name for writing, through its links, without
// emptying it; the file it reaches must be the one under the target path.
// O_CREAT lets the kernel's protections for shared sticky folders
// (protected_symlinks, protected_regular) apply as they do to any writer.
resolved resolve_existing(const native_string &save_path, bool dangling)
{
    resolved found;
    const int opened = open(save_path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600);
    if (opened < 0)
        return found;
    struct stat opened_st {};
    found.target = link_target(save_path);
    found.folder = found.target.empty() ? -1 : open_folder_of(found.target);
    struct stat there {};
    const bool same =
        fstat(opened, &opened_st) == 0 && S_ISREG(opened_st.st_mode) && found.folder >= 0 &&
        fstatat(found.folder, name_in_folder(found.target).c_str(), &there, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        same_file(there, opened_st);
    if (!same) {
        (void)close(opened);
        return found;
    }
    found.opened = true;
    if (dangling) {
        // The kernel may create the file the link leads to; the rename
        // will, so that a run that fails leaves nothing there.
        (void)unlinkat(found.folder, name_in_folder(found.target).c_str(), 0);
        (void)close(opened);
        return found;
    }
    found.older = opened;
    found.older_st = opened_st;
    return found;
}

resolved resolve(const native_string &save_path)
{
    struct stat named {};
    if (lstat(save_path.c_str(), &named) != 0) {
        resolved found;
        if (errno != ENOENT)
            return found;
        found.target = save_path;
        found.folder = open_folder_of(save_path);
        found.opened = found.folder >= 0;
        return found;
    }
    bool dangling = false;
    if (S_ISLNK(named.st_mode) && stat(save_path.c_str(), &named) != 0) {
        if (errno != ENOENT)
            return {};
        dangling = true;
    }
    if (!dangling && !S_ISREG(named.st_mode)) {
        resolved found;
        found.opened = true;
        found.regular = false;
        found.target = save_path;
        return found;
    }
    return resolve_existing(save_path, dangling);
}

void close_if_open(int &descriptor)
{
    if (descriptor >= 0)
        (void)close(descriptor);
    descriptor = -1;
}

// A file system without syncs of its own still has the copy's bytes.
bool synced(int descriptor)
{
    return fsync(descriptor) == 0 || errno == EINVAL || errno == ENOTSUP;
}

// The older copy takes the new one's bytes: written over from the start,
// then cut to the new length, so that it is never empty on the way.
bool overwrite(int older, int from)
{
    const off_t size = lseek(from, 0, SEEK_END);
    if (size < 0)
        return false;
    std::vector<char> block(1U << 16U);
    for (off_t at = 0; at < size;) {
        const ssize_t got = pread(from, block.data(), block.size(), at);
        if (got <= 0)
            return false;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = pwrite(older, block.data() + written,
                                       static_cast<std::size_t>(got - written), at + written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            written += put;
        }
        at += got;
    }
    return ftruncate(older, size) == 0 && synced(older);
}

bool publish_in_place(pending_copy &copy)
{
    bool published = std::fflush(copy.file) == 0;
    if (published) {
        const interruptions_held held;
        published = overwrite(copy.older, fileno(copy.file));
    }
    published = std::fclose(copy.file) == 0 && published;
    copy.file = nullptr;
    published = close(copy.older) == 0 && published;
    copy.older = -1;
    return published;
}

bool publish_by_rename(pending_copy &copy)
{
    const native_string temporary = std::exchange(copy.temporary, {});
    const int descriptor = fileno(copy.file);
    // A new copy gets the mode that the umask gives a new file, only now
    // that its content is whole.
    const bool moded = copy.older >= 0 || fchmod(descriptor, mode_of_new_files()) == 0;
    const bool on_disk = synced(descriptor);
    bool published = std::fclose(copy.file) == 0 && on_disk && moded;
    copy.file = nullptr;
    if (published) {
        const interruptions_held held;
        published = renameat(copy.folder, temporary.c_str(), copy.folder,
                             name_in_folder(copy.target).c_str()) == 0;
        if (published)
            temporary_to_remove[0] = '\0';
    }
    if (!published) {
        remove_temporary(copy.folder, temporary);
        return false;
    }
    // The rename is then on disk too, where the file system allows a folder
    // to be synced. The copy is in place by now, so a failure here changes
    // nothing.
    (void)fsync(copy.folder);
    return true;
}

pending_copy refused(resolved &found)
{
    close_if_open(found.older);
    close_if_open(found.folder);
    return pending_copy{};
}

} // namespace

pending_copy begin_copy(const native_string &save_path)
{
    remove_temporary_on_interruptions();
    resolved found = resolve(save_path);
    publish_facts facts{};
    facts.opened = found.opened;
    facts.regular = found.regular;
    facts.older_exists = found.older >= 0;
    if (!found.opened || !found.regular) {
        if (choose_publish_mode(facts) == publish_mode::refuse)
            return refused(found);
        return pending_copy{
            std::fopen(save_path.c_str(), "wb"), save_path, {}, publish_mode::direct};
    }

    const native_string target_name = name_in_folder(found.target);
    native_string temporary;
    int made = create_temporary(found.folder, target_name, temporary);
    facts.temporary_beside = made >= 0;
    facts.folder_refuses = made < 0 && (errno == EACCES || errno == EPERM);
    if (made < 0 && facts.folder_refuses && facts.older_exists)
        made = create_unnamed_elsewhere();
    facts.temporary_elsewhere = !facts.temporary_beside && made >= 0;
    if (facts.temporary_beside && facts.older_exists) {
        facts.metadata_kept = keep_metadata(found.older, found.older_st, made);
        facts.other_links = found.older_st.st_nlink > 1;
        struct stat folder_st {};
        facts.rename_refused = fstat(found.folder, &folder_st) != 0 ||
                               sticky_refuses(folder_st, found.older_st) ||
                               is_mount_point(found.folder, folder_st, target_name, found.older_st);
    }

    const publish_mode mode = choose_publish_mode(facts);
    if (mode == publish_mode::refuse) {
        if (made >= 0)
            (void)close(made);
        if (!temporary.empty())
            remove_temporary(found.folder, temporary);
        return refused(found);
    }
    if (mode == publish_mode::in_place && !temporary.empty()) {
        // The temporary file needs no name to be read back at the end.
        remove_temporary(found.folder, temporary);
        temporary.clear();
    }
    std::FILE *file = fdopen(made, "wb");
    pending_copy copy{file, found.target, temporary, mode, found.folder, found.older};
    if (file == nullptr) {
        (void)close(made);
        abandon_copy(copy);
        return pending_copy{};
    }
    return copy;
}

bool publish_copy(pending_copy &copy)
{
    bool published = false;
    if (copy.mode == publish_mode::direct) {
        published = std::fclose(copy.file) == 0;
        copy.file = nullptr;
    } else if (copy.mode == publish_mode::in_place) {
        published = publish_in_place(copy);
    } else {
        published = publish_by_rename(copy);
    }
    close_if_open(copy.older);
    close_if_open(copy.folder);
    return published;
}

void abandon_copy(pending_copy &copy)
{
    if (copy.file != nullptr)
        (void)std::fclose(copy.file);
    copy.file = nullptr;
    const native_string temporary = std::exchange(copy.temporary, {});
    if (!temporary.empty())
        remove_temporary(copy.folder, temporary);
    close_if_open(copy.older);
    close_if_open(copy.folder);
}

read_start note_read_start(std::FILE *playlist)
{
    struct stat st {};
    if (playlist == nullptr || fstat(fileno(playlist), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return read_start{true, static_cast<std::uint64_t>(st.st_size), st.st_ctim.tv_sec,
                      st.st_ctim.tv_nsec};
}

bool changed_while_read(std::FILE *playlist, const read_start &start)
{
    if (!start.regular)
        return false;
    struct stat st {};
    if (fstat(fileno(playlist), &st) != 0)
        return true;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < start.size)
        return true;
    const bool touched =
        st.st_ctim.tv_sec != start.change_seconds || st.st_ctim.tv_nsec != start.change_nanoseconds;
    // Appending grows the file; a rewrite of the same length does not.
    return touched && size == start.size;
}

} // namespace platform
