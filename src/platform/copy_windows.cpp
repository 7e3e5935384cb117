// The copy on Windows: written to a temporary file in the target's folder,
// flushed to disk, and put in the target's place by ReplaceFileW, which
// carries the older copy's ACL, attributes, streams and creation time over
// to it; or, where the older copy has other names, or a replace is refused,
// the older copy is overwritten from the temporary file once the run is
// done. Either way a run that fails or is interrupted before its end leaves
// the older copy as it was.
#include <cstdint>
#include <fcntl.h>
#include <io.h>
#include <utility>
#include <vector>
#include <windows.h>

#include "platform/copy_rules.h"
#include "platform/publish.h"
#include "platform/system_form.h"

namespace platform {

namespace {

// The temporary file's path, for the console's control handler, which runs
// on a thread of its own. Empty while there is no temporary file.
SRWLOCK temporary_lock = SRWLOCK_INIT;
std::wstring temporary_to_remove;

// Removes the temporary file and ends the process with the status that the
// system's own handler gives (Wine's gives 0). The run's thread is stopped
// wherever it is, as the system's handler would stop it, but without the
// libraries' clean-up, which could wait for a lock that thread holds.
BOOL WINAPI remove_temporary_on_interruption(DWORD /*event*/)
{
    AcquireSRWLockExclusive(&temporary_lock);
    if (!temporary_to_remove.empty())
        (void)DeleteFileW(temporary_to_remove.c_str());
    (void)TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

class temporary_held {
  public:
    temporary_held() { AcquireSRWLockExclusive(&temporary_lock); }
    ~temporary_held() { ReleaseSRWLockExclusive(&temporary_lock); }
    temporary_held(const temporary_held &) = delete;
    temporary_held &operator=(const temporary_held &) = delete;
};

// An open handle that is closed on leaving.
class handle_closer {
  public:
    explicit handle_closer(HANDLE handle) : handle_(handle) {}
    ~handle_closer()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            (void)CloseHandle(handle_);
    }
    handle_closer(const handle_closer &) = delete;
    handle_closer &operator=(const handle_closer &) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// Where the last component of the path begins.
std::size_t name_start(const std::wstring &path)
{
    const std::size_t separator = path.find_last_of(L"\\/:");
    return separator == std::wstring::npos ? 0 : separator + 1;
}

// What the save name is: the file its links lead to, its attributes, and
// whether a new file may be put in its place.
struct older_copy {
    bool exists;
    bool replaceable; // a file on a disk, or nothing yet; not a device or a pipe
    DWORD attributes;
    std::wstring target;
    DWORD links = 1;
};

older_copy look_at(const std::wstring &save_path)
{
    const handle_closer opened(CreateFileW(
        system_form(save_path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // A name that cannot be looked up, or that no file system holds (Wine
    // finds no file under a name too long), is not moved onto either:
    // opening it says why.
    if (opened.get() == INVALID_HANDLE_VALUE) {
        const bool absent = GetLastError() == ERROR_FILE_NOT_FOUND;
        const bool fits = save_path.size() - name_start(save_path) <= 255;
        return older_copy{false, absent && fits, 0, save_path};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(opened.get()) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(opened.get(), &info) == FALSE ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return older_copy{true, false, 0, save_path};
    // The final path: a link as save name is followed, not replaced.
    std::wstring final_path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetFinalPathNameByHandleW(opened.get(), &final_path[0],
                                                     static_cast<DWORD>(final_path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (size == 0)
            return older_copy{true, true, info.dwFileAttributes, save_path, info.nNumberOfLinks};
        if (size < final_path.size()) {
            final_path.resize(size);
            break;
        }
        final_path.resize(size);
    }
    return older_copy{true, true, info.dwFileAttributes, final_path, info.nNumberOfLinks};
}

// Opening the older copy for writing, as the direct write would, tells
// whether the run may replace it.
bool is_writable(const older_copy &older)
{
    if ((older.attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return false;
    const handle_closer opened(CreateFileW(system_form(older.target).c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return opened.get() != INVALID_HANDLE_VALUE;
}

// The temporary file's path, in the target's folder.
std::wstring temporary_path(const std::wstring &target, std::uint64_t salt)
{
    const std::size_t start = name_start(target);
    return target.substr(0, start) + temporary_name(target.substr(start), salt);
}

std::uint64_t fresh_salt(int attempt)
{
    LARGE_INTEGER now{};
    (void)QueryPerformanceCounter(&now);
    return (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32U) ^
           static_cast<std::uint64_t>(now.QuadPart) ^ mixed(static_cast<std::uint64_t>(attempt));
}

// Creates the temporary file, which must not exist yet. Deleting it stays
// possible while it is open, for the control handler.
HANDLE create_temporary(const std::wstring &target, std::wstring &made)
{
    static const bool watching =
        SetConsoleCtrlHandler(remove_temporary_on_interruption, TRUE) != FALSE;
    (void)watching;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = system_form(temporary_path(target, fresh_salt(attempt)));
        const temporary_held held;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            temporary_to_remove = path;
            made = path;
            return file;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

void remove_temporary(const std::wstring &path)
{
    const temporary_held held;
    (void)DeleteFileW(path.c_str());
    temporary_to_remove.clear();
}

// The older copy's attributes (hidden, system, ...) pass to the new one.
void keep_attributes(HANDLE file, DWORD attributes)
{
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & kept) == 0 ? FILE_ATTRIBUTE_NORMAL : attributes & kept;
    (void)SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

// A private file with no name that stays, for a copy whose own folder
// refuses new files: the system removes it when it is closed, however the
// process ends.
HANDLE create_unnamed_elsewhere()
{
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD size = GetTempPathW(static_cast<DWORD>(folder.size()), &folder[0]);
    if (size == 0 || size >= folder.size())
        return INVALID_HANDLE_VALUE;
    folder.resize(size);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path =
            folder + temporary_name(std::wstring(L"listsift"), fresh_salt(attempt));
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

std::FILE *stream_of(HANDLE file)
{
    // Only a file on a disk is written: no device behind any name.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        (void)CloseHandle(file);
        return nullptr;
    }
    const int descriptor =
        _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
        (void)CloseHandle(file);
        return nullptr;
    }
    std::FILE *stream = _wfdopen(descriptor, L"wb");
    if (stream == nullptr)
        (void)_close(descriptor);
    return stream;
}

// Through the platform's own opening, which takes only a file on a disk.
pending_copy written_directly(const std::wstring &save_path)
{
    return pending_copy{open_file(save_path, "wb"), save_path, {}, publish_mode::direct};
}

// The older copy takes the new one's bytes: written over from the start,
// then cut to the new length, so that it is never empty on the way.
bool overwrite(const std::wstring &target, HANDLE from)
{
    const handle_closer older(CreateFileW(system_form(target).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const LARGE_INTEGER start{};
    if (older.get() == INVALID_HANDLE_VALUE ||
        SetFilePointerEx(from, start, nullptr, FILE_BEGIN) == FALSE)
        return false;
    std::vector<char> block(std::size_t{1} << 16U);
    for (;;) {
        DWORD got = 0;
        if (ReadFile(from, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) == FALSE)
            return false;
        if (got == 0)
            break;
        DWORD put = 0;
        if (WriteFile(older.get(), block.data(), got, &put, nullptr) == FALSE || put != got)
            return false;
    }
    return SetEndOfFile(older.get()) != FALSE && FlushFileBuffers(older.get()) != FALSE;
}

bool publish_in_place(pending_copy &copy)
{
    bool published = std::fflush(copy.file) == 0;
    if (published) {
        // The control handler waits until the older copy is whole again.
        const temporary_held held;
        published =
            overwrite(copy.target, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(copy.file))));
    }
    published = std::fclose(copy.file) == 0 && published;
    copy.file = nullptr;
    const std::wstring temporary = std::exchange(copy.temporary, {});
    if (!temporary.empty())
        remove_temporary(temporary);
    return published;
}

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ReplaceFileW keeps what the older copy is; a copy with no older one is
// simply moved into place. Where the replace is refused with both files as
// they were, the older copy takes the new bytes in place.
bool put_in_place(const std::wstring &temporary, const std::wstring &target)
{
    const std::wstring to = system_form(target);
    if (ReplaceFileW(to.c_str(), temporary.c_str(), nullptr, 0, nullptr, nullptr) != FALSE)
        return true;
    const DWORD error = GetLastError();
    // No older copy, or ReplaceFileW removed it and left the new one under
    // its temporary name.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || !exists(to))
        return MoveFileExW(temporary.c_str(), to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    const handle_closer from(CreateFileW(temporary.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return from.get() != INVALID_HANDLE_VALUE && overwrite(target, from.get());
}

bool publish_by_replacing(pending_copy &copy)
{
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(copy.file)));
    const bool on_disk = FlushFileBuffers(file) != FALSE;
    bool published = std::fclose(copy.file) == 0 && on_disk;
    copy.file = nullptr;
    const std::wstring temporary = std::exchange(copy.temporary, {});
    const temporary_held held;
    published = published && put_in_place(temporary, copy.target);
    if (exists(temporary))
        (void)DeleteFileW(temporary.c_str());
    temporary_to_remove.clear();
    return published;
}

} // namespace

pending_copy begin_copy(const native_string &save_path)
{
    // A device is never the copy, and looking at it may already disturb it.
    if (names_device(save_path))
        return pending_copy{};
    const older_copy older = look_at(save_path);
    if (!older.replaceable)
        return written_directly(save_path);
    if (older.exists && !is_writable(older))
        return pending_copy{};
    std::wstring temporary;
    HANDLE file = create_temporary(older.target, temporary);
    publish_facts facts{};
    facts.opened = true;
    facts.regular = true;
    facts.older_exists = older.exists;
    facts.temporary_beside = file != INVALID_HANDLE_VALUE;
    facts.folder_refuses = file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED;
    if (file == INVALID_HANDLE_VALUE && facts.folder_refuses && older.exists)
        file = create_unnamed_elsewhere();
    facts.temporary_elsewhere = !facts.temporary_beside && file != INVALID_HANDLE_VALUE;
    // ReplaceFileW carries the rest over.
    facts.metadata_kept = true;
    facts.other_links = older.links > 1;
    const publish_mode mode = choose_publish_mode(facts);
    if (mode == publish_mode::refuse) {
        if (file != INVALID_HANDLE_VALUE)
            (void)CloseHandle(file);
        if (!temporary.empty())
            remove_temporary(temporary);
        return pending_copy{};
    }
    if (older.exists && mode == publish_mode::replace)
        keep_attributes(file, older.attributes);
    std::FILE *stream = stream_of(file);
    if (stream == nullptr) {
        if (!temporary.empty())
            remove_temporary(temporary);
        return pending_copy{};
    }
    if (mode == publish_mode::in_place && !temporary.empty()) {
        // Read back through its handle at the end; its name is not needed.
        remove_temporary(temporary);
        temporary.clear();
    }
    return pending_copy{stream, older.target, temporary, mode};
}

bool publish_copy(pending_copy &copy)
{
    if (copy.mode == publish_mode::direct) {
        const bool closed = std::fclose(copy.file) == 0;
        copy.file = nullptr;
        return closed;
    }
    if (copy.mode == publish_mode::in_place)
        return publish_in_place(copy);
    return publish_by_replacing(copy);
}

void abandon_copy(pending_copy &copy)
{
    if (copy.file != nullptr)
        (void)std::fclose(copy.file);
    copy.file = nullptr;
    const std::wstring temporary = std::exchange(copy.temporary, {});
    if (!temporary.empty())
        remove_temporary(temporary);
}

read_start note_read_start(std::FILE *playlist)
{
    if (playlist == nullptr)
        return {};
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(playlist)));
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK ||
        GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == FALSE ||
        GetFileSizeEx(file, &size) == FALSE)
        return {};
    return read_start{true, static_cast<std::uint64_t>(size.QuadPart), basic.ChangeTime.QuadPart,
                      0};
}

bool changed_while_read(std::FILE *playlist, const read_start &start)
{
    if (!start.regular)
        return false;
    const read_start now = note_read_start(playlist);
    if (!now.regular || now.size < start.size)
        return true;
    // Appending grows the file; a rewrite of the same length does not.
    return now.change_seconds != start.change_seconds && now.size == start.size;
}

} // namespace platform
