// POSIX paths: '/' separates components, and the kernel resolves "." and
// ".." itself, which stays right when a folder is a symbolic link.
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "file_identity.h"
#include "platform/entry_rules.h"
#include "platform/path.h"
#include "platform/normalize.h"
#include "platform/entries.h"
#include "text.h"

namespace platform {

namespace {

// The answers of the system that mean that nothing is there for the
// player either. Any other failure says nothing about the file.
const int missing_errors[] = {ENOENT, ENOTDIR, ENAMETOOLONG, ELOOP, EACCES};

presence presence_after(int result)
{
    if (result == 0)
        return presence::present;
    for (const int error : missing_errors)
        if (errno == error)
            return presence::missing;
    return presence::unknown;
}

bool needs_separator(const native_string &folder)
{
    return folder.empty() || folder.back() != '/';
}

presence test_name(const folder &in, std::string_view name, name_form form);

presence test_other_form(const folder &in, std::string_view name)
{
    std::string other;
    if (!other_normal_form(std::string(name), other))
        return presence::missing;
    return test_name(in, other, name_form::as_decoded);
}

// Looks the name up relative to the folder's handle; where there is no
// handle, by the joined path. The other normal form is rare and costs the
// common lookup no more than a test.
presence test_name(const folder &in, std::string_view name, name_form form)
{
    if (form == name_form::other)
        return test_other_form(in, name);
    const bool is_full = name[0] == '/';
    const std::size_t joined_size =
        is_full ? name.size() : in.path.size() + (needs_separator(in.path) ? 1 : 0) + name.size();
    // The same limit as looking the joined path up by name would meet.
    if (joined_size >= PATH_MAX)
        return presence::missing;
    char own_name[PATH_MAX];
    std::memcpy(own_name, name.data(), name.size());
    own_name[name.size()] = '\0';
    return with_one_retry([&] {
        struct stat st; // left unset: fstatat fills it
        if (in.handle >= 0 || is_full)
            return presence_after(fstatat(in.handle, own_name, &st, 0));
        return presence_after(stat(join_path(in.path, own_name).c_str(), &st));
    });
}

presence test_file_uri(const folder &in, std::string_view host, const std::string &path,
                       name_form form)
{
    // Another host's file is not on this machine's file system.
    if (!host.empty())
        return presence::missing;
    return test_name(in, path, form);
}

presence test_candidate(const folder &in, const std::string &path, name_form form)
{
    return test_name(in, is_valid_utf8(path) ? path : windows_1252_to_utf8(path), form);
}

file_identity identity_of(const struct stat &st)
{
    return file_identity{
        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
        static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

void backslashes_to_slashes(std::string &path)
{
    for (char &c : path)
        if (c == '\\')
            c = '/';
}

} // namespace

std::vector<native_string> arguments(int argc, char *argv[])
{
    return std::vector<native_string>(argv, argv + argc);
}

bool path_exists(const native_string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool path_has_folder(const native_string &path)
{
    return path.find('/') != native_string::npos;
}

native_string folder_of(const native_string &path)
{
    const std::size_t last = path.rfind('/');
    if (last == native_string::npos)
        return {};
    // The root keeps its slash: the folder of /x.m3u is /.
    return path.substr(0, last == 0 ? 1 : last);
}

native_string join_path(const native_string &folder, const native_string &name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    return folder + (needs_separator(folder) ? "/" : "") + name;
}

std::FILE *open_file(const native_string &path, const char *mode)
{
    return std::fopen(path.c_str(), mode);
}

bool is_folder(std::FILE *opened)
{
    struct stat st {};
    return fstat(fileno(opened), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_same_file(std::FILE *opened, const native_string &path)
{
    struct stat open_st {};
    struct stat path_st {};
    if (fstat(fileno(opened), &open_st) != 0 || stat(path.c_str(), &path_st) != 0)
        return false;
    return is_same_identity(identity_of(open_st), identity_of(path_st));
}

bool is_in_folder(const native_string &path, const native_string &folder)
{
    struct stat path_folder_st {};
    struct stat folder_st {};
    if (stat(folder_of(path).c_str(), &path_folder_st) != 0 ||
        stat(folder.c_str(), &folder_st) != 0)
        return false;
    return is_same_folder(identity_of(path_folder_st), identity_of(folder_st));
}

folder open_folder(const native_string &path, const native_string & /*playlist_path*/,
                   bool /*marked*/)
{
#ifdef O_PATH
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    // Names are bytes here, whatever the playlist's text.
    return folder{path, open(path.c_str(), flags), false};
}

void close_folder(folder &opened)
{
    if (opened.handle >= 0)
        close(opened.handle);
    opened.handle = -1;
}

// Opened anew rather than duplicated: a duplicate shares the open file.
const folder *open_thread_folder(const folder &shared)
{
    if (shared.handle < 0)
        return nullptr;
#ifdef O_PATH
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    const int handle = openat(shared.handle, ".", flags);
    if (handle < 0)
        return nullptr;
    try {
        return new folder{shared.path, handle, shared.utf8_entries};
    } catch (const std::bad_alloc &) {
        close(handle);
        return nullptr;
    }
}

void close_thread_folder(const folder *own)
{
    close(own->handle);
    delete own;
}

presence check_entry(const folder &in, std::string_view entry_path)
{
    const entry_tests tests{&in, test_name, test_file_uri, test_candidate, backslashes_to_slashes};
    return check_by_rules(entry_path, tests);
}

} // namespace platform
