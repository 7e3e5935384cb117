// Windows paths, held as the system's own UTF-16 strings: every name in
// every script reaches the system as typed. '\' and '/' both separate
// components. Paths of MAX_PATH characters or more go to the system in
// their full "\\?\" form, which has no such limit.
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <shellapi.h>

#include "file_identity.h"
#include "platform/entry_rules.h"
#include "platform/path.h"
#include "platform/windows_rules.h"
#include "platform/normalize.h"
#include "platform/entries.h"
#include "text.h"
#include "platform/system_form.h"

namespace platform {

namespace {

// The answers of the system that mean that nothing is there for the
// player either. Any other failure says nothing about the file: above all,
// a server that is switched off or out of reach answers as one that no
// longer exists (ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME), and its files must
// not be dropped for that.
const DWORD missing_errors[] = {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,      ERROR_INVALID_NAME,
                                ERROR_ACCESS_DENIED,  ERROR_INVALID_DRIVE,       ERROR_BAD_PATHNAME,
                                ERROR_DIRECTORY,      ERROR_FILENAME_EXCED_RANGE};

const std::wstring long_prefix = L"\\\\?\\";
const std::wstring device_prefix = L"\\\\.\\";

bool begins_with(const std::wstring &text, const std::wstring &start)
{
    return text.compare(0, start.size(), start) == 0;
}

std::wstring with_backslashes(std::wstring path)
{
    for (wchar_t &c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

bool has_drive(const std::wstring &path)
{
    return path.size() >= 2 && path[1] == L':';
}

bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// "M:x": a drive, then a path that is not taken from its root.
bool is_drive_relative(const std::wstring &path)
{
    return has_drive(path) && (path.size() == 2 || !is_separator(path[2]));
}

bool is_drive_letter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

wchar_t upper_ascii(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool begins_with_ignoring_case(const std::wstring &text, std::size_t at, const std::wstring &upper)
{
    if (text.size() < at + upper.size())
        return false;
    for (std::size_t next = 0; next < upper.size(); ++next)
        if (upper_ascii(text[at + next]) != upper[next])
            return false;
    return true;
}

// The drive or the \\server\share that a rooted name is taken on.
std::wstring root_of(const std::wstring &folder)
{
    if (begins_with(folder, L"\\\\") && !begins_with(folder, long_prefix)) {
        const std::size_t share = folder.find(L'\\', 2);
        const std::size_t end = share == std::wstring::npos ? share : folder.find(L'\\', share + 1);
        return folder.substr(0, end);
    }
    if (begins_with(folder, long_prefix) && folder.size() >= 6 && folder[5] == L':')
        return folder.substr(0, 6);
    return has_drive(folder) ? folder.substr(0, 2) : std::wstring();
}

// The drive letter that a full path is on, in upper case; 0 on a share.
wchar_t drive_of(const std::wstring &folder)
{
    const std::wstring root = root_of(folder);
    if (root.size() >= 2 && root.back() == L':')
        return upper_ascii(root[root.size() - 2]);
    return 0;
}

// The full path that the system makes of a name, as every file function
// makes it: a device name, in any folder and with any extension, becomes
// "\\.\NAME". A "\\?\" path is the system's own already.
std::wstring full_path_of(const std::wstring &path)
{
    if (begins_with(path, long_prefix))
        return path;
    wchar_t buffer[MAX_PATH];
    const DWORD size = GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr);
    if (size == 0)
        return path;
    if (size < MAX_PATH)
        return std::wstring(buffer, size);
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(path.c_str(), size, &full[0], nullptr));
    return full;
}

// A full path in the device namespace: only a path below a drive, a share
// or a volume names a file there. NUL, CON, COM1, a drive's own volume
// ("\\.\C:") and pipes are devices.
bool is_device_path(const std::wstring &full)
{
    if (!begins_with(full, device_prefix) && !begins_with(full, long_prefix))
        return false;
    const bool on_drive =
        full.size() >= 7 && is_drive_letter(full[4]) && full[5] == L':' && full[6] == L'\\';
    const bool on_volume = begins_with_ignoring_case(full, 4, L"VOLUME{") &&
                           full.find(L"}\\", 4) != std::wstring::npos;
    return !on_drive && !on_volume && !begins_with_ignoring_case(full, 4, L"UNC\\");
}

// A full path as the system takes it at any length.
std::wstring unlimited(const std::wstring &full)
{
    if (full.size() < MAX_PATH || begins_with(full, long_prefix))
        return full;
    if (begins_with(full, device_prefix))
        return long_prefix + full.substr(device_prefix.size());
    if (begins_with(full, L"\\\\"))
        return long_prefix + L"UNC\\" + full.substr(2);
    return long_prefix + full;
}

} // namespace

std::wstring system_form(const std::wstring &path)
{
    if (path.size() < MAX_PATH || begins_with(path, long_prefix))
        return path;
    return unlimited(full_path_of(path));
}

bool names_device(const std::wstring &path)
{
    return is_device_path(full_path_of(path));
}

namespace {

// A device is no media file, whatever the system says of its attributes.
// Its name is found by the full path alone: no entry is opened for it.
presence attributes_of(const std::wstring &path)
{
    const std::wstring full = full_path_of(path);
    if (is_device_path(full))
        return presence::missing;
    const std::wstring asked = unlimited(full);
    return with_one_retry([&asked] {
        if (GetFileAttributesW(asked.c_str()) != INVALID_FILE_ATTRIBUTES)
            return presence::present;
        return presence_after_error(GetLastError());
    });
}

// An entry's bytes as UTF-16, by the evidence at hand: a playlist known to
// be UTF-8 is UTF-8 throughout; otherwise a line that is valid UTF-8 and
// not plain ASCII is UTF-8; otherwise it is in the ANSI code page. False
// when the bytes are no text in that encoding.
bool decode_entry(const folder &in, std::string_view bytes, std::wstring &wide)
{
    const bool valid_utf8 = is_valid_utf8(bytes);
    if (in.utf8_entries && !valid_utf8)
        return false;
    const UINT code_page = in.utf8_entries || (valid_utf8 && !is_ascii(bytes)) ? CP_UTF8 : CP_ACP;
    const int size = static_cast<int>(bytes.size());
    const int units =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (units <= 0)
        return false;
    wide.resize(static_cast<std::size_t>(units));
    return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, &wide[0],
                               units) == units;
}

// The path as decoded, or in its other normal form; false where it has none.
bool spelled(name_form form, std::wstring &wide)
{
    if (form == name_form::as_decoded)
        return true;
    std::wstring other;
    if (!other_normal_form(wide, other))
        return false;
    wide.swap(other);
    return true;
}

// After "\\?\" the system takes every character as it stands, and so does
// the program: such a path has no other spelling to try.
bool has_other_spellings(std::string_view path)
{
    return path.compare(0, 4, "\\\\?\\") != 0;
}

presence test_as_written(const folder &in, std::string_view path, name_form form)
{
    std::wstring wide;
    if ((form != name_form::as_decoded && !has_other_spellings(path)) ||
        !decode_entry(in, path, wide) || !spelled(form, wide))
        return presence::missing;
    return attributes_of(entry_in_folder(in.path, wide));
}

presence test_candidate(const folder &in, const std::string &path, name_form form)
{
    if (!has_other_spellings(path))
        return presence::missing;
    return test_as_written(in, path, form);
}

presence test_file_uri(const folder &in, std::string_view host, const std::string &path,
                       name_form form)
{
    std::wstring wide_host;
    std::wstring wide_path;
    if (!decode_entry(in, host, wide_host) && !host.empty())
        return presence::missing;
    if (!decode_entry(in, path, wide_path))
        return presence::missing;
    wide_path = file_uri_path(wide_host, wide_path);
    if (!spelled(form, wide_path))
        return presence::missing;
    return attributes_of(entry_in_folder(in.path, wide_path));
}

// '\' is a separator here already.
void keep_separators(std::string & /*path*/) {}

bool ends_with_ignoring_case(const std::wstring &text, const std::wstring &lower_end)
{
    if (text.size() < lower_end.size())
        return false;
    for (std::size_t at = 0; at < lower_end.size(); ++at)
        if (std::towlower(text[text.size() - lower_end.size() + at]) != lower_end[at])
            return false;
    return true;
}

bool identify(HANDLE file, BY_HANDLE_FILE_INFORMATION &info)
{
    return GetFileInformationByHandle(file, &info) != FALSE;
}

// Opens the file or folder only to ask who it is: folders open only with
// backup semantics.
bool identify_path(const std::wstring &path, BY_HANDLE_FILE_INFORMATION &info)
{
    // A device is no file, and opening one may already disturb it.
    if (names_device(path))
        return false;
    HANDLE opened = CreateFileW(system_form(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return false;
    const bool identified = identify(opened, info);
    CloseHandle(opened);
    return identified;
}

std::uint64_t joined(DWORD high, DWORD low)
{
    return static_cast<std::uint64_t>(high) << 32U | low;
}

file_identity identity_of(const BY_HANDLE_FILE_INFORMATION &info)
{
    // FILETIME counts 100-nanosecond ticks.
    const std::uint64_t ticks =
        joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    return file_identity{info.dwVolumeSerialNumber, joined(info.nFileIndexHigh, info.nFileIndexLow),
                         joined(info.nFileSizeHigh, info.nFileSizeLow),
                         static_cast<std::int64_t>(ticks / 10000000U),
                         static_cast<std::int64_t>(ticks % 10000000U * 100U)};
}

} // namespace

std::vector<native_string> arguments(int /*argc*/, char * /*argv*/[])
{
    // The wide command line: the 8-bit arguments lose every character
    // outside the ANSI code page, or turn it into a look-alike.
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<native_string> args;
    if (wide == nullptr)
        return args;
    args.assign(wide, wide + count);
    LocalFree(static_cast<HLOCAL>(wide));
    return args;
}

bool path_exists(const native_string &path)
{
    return GetFileAttributesW(system_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

presence presence_after_error(unsigned long error)
{
    for (const DWORD missing : missing_errors)
        if (error == missing)
            return presence::missing;
    return presence::unknown;
}

native_string entry_in_folder(const native_string &folder, const native_string &entry)
{
    if (!is_drive_relative(entry))
        return join_path(folder, entry);
    const std::wstring rest = entry.substr(2);
    if (upper_ascii(entry[0]) == drive_of(folder))
        return join_path(folder, rest);
    return join_path(entry.substr(0, 2) + L"\\", rest);
}

// file:///C:/x, file:/C:/x and the older file:///C|/x name C:\x;
// file://server/share/x names \\server\share\x.
native_string file_uri_path(const native_string &host, const native_string &path)
{
    std::wstring plain = with_backslashes(path);
    if (!host.empty())
        return L"\\\\" + host + plain;
    if (plain.size() >= 3 && plain[0] == L'\\' && is_drive_letter(plain[1]) &&
        (plain[2] == L':' || plain[2] == L'|')) {
        plain.erase(0, 1);
        plain[1] = L':';
    }
    return plain;
}

bool path_has_folder(const native_string &path)
{
    return path.find_first_of(L"\\/:") != native_string::npos;
}

native_string folder_of(const native_string &path)
{
    const std::wstring plain = with_backslashes(path);
    const std::size_t last = plain.find_last_of(L"\\:");
    if (last == std::wstring::npos)
        return {};
    // A root keeps its backslash: the folder of c:\x.m3u is c:\, that of
    // c:x.m3u is c:.
    if (plain[last] == L':' || last == root_of(plain).size())
        return plain.substr(0, last + 1);
    return plain.substr(0, last);
}

native_string join_path(const native_string &folder, const native_string &name)
{
    if (begins_with(name, long_prefix))
        return name;
    const std::wstring plain = with_backslashes(name);
    // A UNC or \\?\ name, or one with a drive, stands alone; the system
    // takes c:x on the drive's own current folder.
    if (begins_with(plain, L"\\\\") || has_drive(plain))
        return plain;
    if (!plain.empty() && plain[0] == L'\\')
        return root_of(with_backslashes(folder)) + plain;
    std::wstring joined = folder;
    if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/' &&
        !(joined.back() == L':' && joined.size() == 2))
        joined += L'\\';
    return joined + plain;
}

// Only a file on a disk will do: a device name opens the device, and then
// reading CON waits for the keyboard, reading COM1 for the serial port, and
// a copy written to NUL is lost. The playlist is opened so that no one can
// write it while it is read, so the copy cannot be the playlist under a
// name that no check can tell.
std::FILE *open_file(const native_string &path, const char *mode)
{
    const bool writing = mode[0] == 'w';
    if (names_device(path))
        return nullptr;
    HANDLE file = CreateFileW(system_form(path).c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                              FILE_SHARE_READ, nullptr, writing ? CREATE_ALWAYS : OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        (void)CloseHandle(file);
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file),
                                           (writing ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    if (descriptor < 0) {
        (void)CloseHandle(file);
        return nullptr;
    }
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    std::FILE *stream = _wfdopen(descriptor, wide_mode.c_str());
    if (stream == nullptr)
        (void)_close(descriptor);
    return stream;
}

bool is_folder(std::FILE *opened)
{
    struct _stat st {};
    return _fstat(_fileno(opened), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
}

// Compares volume serial numbers and file indexes: names cannot tell, since
// case, "..", slashes and hard links all give one file many spellings.
bool is_same_file(std::FILE *opened, const native_string &path)
{
    BY_HANDLE_FILE_INFORMATION open_info{};
    BY_HANDLE_FILE_INFORMATION path_info{};
    const auto open_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(opened)));
    return identify(open_handle, open_info) && identify_path(path, path_info) &&
           is_same_identity(identity_of(open_info), identity_of(path_info));
}

bool is_in_folder(const native_string &path, const native_string &folder)
{
    const std::wstring plain = with_backslashes(path);
    // "list.m3u:copy.m3u" is a stream inside list.m3u, not a file beside it.
    if (plain.find(L':', root_of(plain).size()) != std::wstring::npos)
        return false;
    BY_HANDLE_FILE_INFORMATION path_folder_info{};
    BY_HANDLE_FILE_INFORMATION folder_info{};
    return identify_path(folder_of(plain), path_folder_info) &&
           identify_path(folder, folder_info) &&
           is_same_folder(identity_of(path_folder_info), identity_of(folder_info));
}

folder open_folder(const native_string &path, const native_string &playlist_path, bool marked)
{
    // Full, so that "M:x" finds the playlist's own drive in it.
    return folder{full_path_of(path), -1,
                  marked || ends_with_ignoring_case(playlist_path, L".m3u8")};
}

void close_folder(folder & /*opened*/) {}

// Entries are found by their full paths: no handle to share.
const folder *open_thread_folder(const folder & /*shared*/)
{
    return nullptr;
}

void close_thread_folder(const folder * /*own*/) {}

presence check_entry(const folder &in, std::string_view entry_path)
{
    const entry_tests tests{&in, test_as_written, test_file_uri, test_candidate, keep_separators};
    return check_by_rules(entry_path, tests);
}

} // namespace platform
