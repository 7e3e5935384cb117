// The copy on POSIX: written to a temporary file in the target's folder,
// synced, and renamed over the target, so that the save name holds either
// the older copy or the new one whole, whatever happens to the run.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/copy_rules.h"
#include "platform/path.h"

namespace {

// The temporary file's path, for the signal handler, which may call
// nothing that allocates. Empty while there is no temporary file.
char temporary_to_remove[PATH_MAX];

} // namespace

// Removes the temporary file and lets the signal end the process as it
// would have without the handler.
extern "C" void remove_temporary_and_end(int signal_number)
{
    if (temporary_to_remove[0] != '\0')
        (void)unlink(temporary_to_remove);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    (void)sigemptyset(&default_action.sa_mask);
    (void)sigaction(signal_number, &default_action, nullptr);
    // Delivered when the handler returns, since the handler blocks it.
    (void)raise(signal_number);
}

namespace platform {

namespace {

const int interruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Holds the interruptions off while the temporary file's name and the file
// itself change together.
class interruptions_held {
  public:
    interruptions_held()
    {
        sigset_t held;
        (void)sigemptyset(&held);
        for (const int signal_number : interruptions)
            (void)sigaddset(&held, signal_number);
        (void)pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~interruptions_held() { (void)pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    interruptions_held(const interruptions_held &) = delete;
    interruptions_held &operator=(const interruptions_held &) = delete;

  private:
    sigset_t before_{};
};

// An interruption that the caller chose to ignore (nohup) stays ignored.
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
        (void)sigemptyset(&removing.sa_mask);
        for (const int other : interruptions)
            (void)sigaddset(&removing.sa_mask, other);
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

// The temporary file's path, in the target's folder.
native_string temporary_path(const native_string &target, std::uint64_t salt)
{
    const std::size_t slash = target.rfind('/');
    return target.substr(0, slash + 1) + temporary_name(target.substr(slash + 1), salt);
}

std::uint64_t fresh_salt(int attempt)
{
    timespec now{};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<std::uint64_t>(getpid()) << 32U) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 20U) ^
           mixed(static_cast<std::uint64_t>(attempt));
}

// Creates the temporary file, never through a link, with the mode a new
// file gets from the umask. Its name is known to the signal handler from
// the moment it exists. -1 when no file can be made in the folder.
int create_temporary(const native_string &target, native_string &made)
{
    remove_temporary_on_interruptions();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const native_string path = temporary_path(target, fresh_salt(attempt));
        if (path.size() >= sizeof temporary_to_remove)
            return -1;
        const interruptions_held held;
        const int descriptor =
            open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            std::memcpy(temporary_to_remove, path.c_str(), path.size() + 1);
            made = path;
            return descriptor;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

void remove_temporary(const native_string &path)
{
    const interruptions_held held;
    (void)unlink(path.c_str());
    temporary_to_remove[0] = '\0';
}

// The older copy's owner, group and mode pass to the new one, as far as
// the process may set them.
void keep_owner_and_mode(int descriptor, const struct stat &older)
{
    // Where neither may be set, the new copy is the process's own.
    const bool owned = fchown(descriptor, older.st_uid, older.st_gid) == 0 ||
                       fchown(descriptor, static_cast<uid_t>(-1), older.st_gid) == 0;
    (void)owned;
    (void)fchmod(descriptor, older.st_mode & 07777U);
}

// Opening the older copy for writing, as the direct write would, tells
// whether its mode allows the run to replace it.
bool is_writable(const native_string &path)
{
    const int descriptor = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    (void)close(descriptor);
    return true;
}

pending_copy written_directly(const native_string &save_path)
{
    return pending_copy{std::fopen(save_path.c_str(), "wb"), save_path, {}};
}

// A file system without syncs of its own still has the copy's bytes.
bool synced(int descriptor)
{
    return fsync(descriptor) == 0 || errno == EINVAL || errno == ENOTSUP;
}

// The rename is then on disk too, where the file system allows a folder to
// be synced. The copy is in place by now, so a failure here changes nothing.
void sync_folder(const native_string &folder)
{
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    (void)fsync(descriptor);
    (void)close(descriptor);
}

} // namespace

pending_copy begin_copy(const native_string &save_path)
{
    const native_string target = link_target(save_path);
    if (target.empty())
        return written_directly(save_path);
    struct stat older {};
    const bool exists = stat(target.c_str(), &older) == 0;
    // A name that cannot be looked up (too long, say) is not renamed onto
    // either: opening it says why.
    if (exists ? !S_ISREG(older.st_mode) : errno != ENOENT)
        return written_directly(save_path);
    if (exists && !is_writable(target))
        return pending_copy{nullptr, target, {}};
    native_string temporary;
    const int descriptor = create_temporary(target, temporary);
    if (descriptor < 0)
        return written_directly(save_path);
    if (exists)
        keep_owner_and_mode(descriptor, older);
    std::FILE *file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        (void)close(descriptor);
        remove_temporary(temporary);
        return pending_copy{nullptr, target, {}};
    }
    return pending_copy{file, target, temporary};
}

bool publish_copy(pending_copy &copy)
{
    if (copy.temporary.empty()) {
        const bool closed = std::fclose(copy.file) == 0;
        copy.file = nullptr;
        return closed;
    }
    const native_string temporary = std::exchange(copy.temporary, {});
    const bool on_disk = synced(fileno(copy.file));
    bool published = std::fclose(copy.file) == 0 && on_disk;
    copy.file = nullptr;
    if (published) {
        const interruptions_held held;
        published = std::rename(temporary.c_str(), copy.target.c_str()) == 0;
        if (published)
            temporary_to_remove[0] = '\0';
    }
    if (!published) {
        remove_temporary(temporary);
        return false;
    }
    sync_folder(folder_of(copy.target));
    return true;
}

void abandon_copy(pending_copy &copy)
{
    if (copy.file != nullptr)
        (void)std::fclose(copy.file);
    copy.file = nullptr;
    const native_string temporary = std::exchange(copy.temporary, {});
    if (!temporary.empty())
        remove_temporary(temporary);
}

} // namespace platform
