// Reading folders on POSIX: each folder opened once, its entries told apart
// by the type the listing gives, so that only links and the rare file
// system without types cost a stat.
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/entry_rules.h"
#include "platform/walk.h"
#include "platform/walk_listing.h"

namespace platform {

namespace {

// The answers that mean the folder or entry is not there for us, as the
// existence tests read them, and a refusal for permission; any other
// failure means the server did not answer.
bool is_skippable(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP ||
           error == EACCES || error == EPERM;
}

struct dir_closer {
    void operator()(DIR *folder) const { closedir(folder); }
};

library_identity identity_of(const struct stat &st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A link, or an entry of unknown type: a stat tells. False when the
// server did not answer.
bool classify_by_stat(int folder, const char *name, bool known_link, folder_listing &listing)
{
    struct stat st {};
    bool is_link = known_link;
    if (!is_link) {
        if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return is_skippable(errno);
        is_link = S_ISLNK(st.st_mode);
        if (S_ISDIR(st.st_mode)) {
            if (name[0] != '.' && !is_skipped_folder(name))
                add_listed(listing, name, true, false, {});
            return true;
        }
    }
    if (is_link && fstatat(folder, name, &st, 0) != 0)
        return is_skippable(errno);
    // A link to a folder is not entered.
    if (S_ISREG(st.st_mode))
        add_listed(listing, name, false, is_link, identity_of(st));
    return true;
}

listing_status read_entries(int handle, folder_listing &listing)
{
    struct stat folder_st {};
    if (fstat(handle, &folder_st) != 0) {
        close(handle);
        return is_skippable(errno) ? listing_status::skipped : listing_status::failed;
    }
    const std::unique_ptr<DIR, dir_closer> folder(fdopendir(handle));
    if (!folder) {
        close(handle);
        return is_skippable(errno) ? listing_status::skipped : listing_status::failed;
    }
    const int descriptor = dirfd(folder.get());
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(folder.get());
        if (entry == nullptr)
            break;
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (entry->d_type == DT_DIR) {
            if (name[0] != '.' && !is_skipped_folder(name))
                add_listed(listing, name, true, false, {});
        } else if (entry->d_type == DT_REG) {
            add_listed(listing, name, false, false,
                       {static_cast<std::uint64_t>(folder_st.st_dev),
                        static_cast<std::uint64_t>(entry->d_ino)});
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            if (!classify_by_stat(descriptor, name, entry->d_type == DT_LNK, listing))
                return listing_status::failed;
        }
    }
    if (errno != 0)
        return is_skippable(errno) ? listing_status::skipped : listing_status::failed;
    return listing_status::listed;
}

listing_status read_folder(const native_string &path, bool follow, folder_listing &listing)
{
    listing.names.clear();
    listing.entries.clear();
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    const int handle = open(path.c_str(), flags);
    if (handle < 0)
        return is_skippable(errno) ? listing_status::skipped : listing_status::failed;
    return read_entries(handle, listing);
}

// Lexically: "." components and doubled or trailing slashes go; ".." stays,
// since taking it away would be wrong where a folder is a link.
std::string tidied(const std::string &path)
{
    std::string result;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string component = path.substr(at, end - at);
        if (!component.empty() && component != ".")
            result += "/" + component;
        at = end + 1;
    }
    return result.empty() ? "/" : result;
}

} // namespace

void list_folder(const native_string &path, bool follow, folder_listing &listing)
{
    // A server may answer the second time.
    (void)with_one_retry([&] {
        listing.status = read_folder(path, follow, listing);
        return listing.status == listing_status::failed ? presence::unknown : presence::present;
    });
}

std::string absolute_spelling(const native_string &folder)
{
    if (!folder.empty() && folder[0] == '/')
        return tidied(folder);
    std::string current(PATH_MAX, '\0');
    if (getcwd(&current[0], current.size()) == nullptr)
        return tidied("/" + folder);
    current.resize(std::strlen(current.c_str()));
    return tidied(current + "/" + folder);
}

native_string native_path(std::string_view spelled)
{
    return native_string(spelled);
}

std::string resolved_spelling(const native_string &folder)
{
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr)
        return {};
    return resolved;
}

bool identify_file(const native_string &path, library_identity &identity)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    identity = identity_of(st);
    return true;
}

} // namespace platform
