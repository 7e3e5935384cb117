// Windows paths, held as the system's own UTF-16 strings: every name in
// every script reaches the system as typed. '\' and '/' both separate
// components. Paths of MAX_PATH characters or more go to the system in
// their full "\\?\" form, which has no such limit.
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/entry_rules.h"
#include "platform/path.h"

namespace platform {

namespace {

// The answers of the system that mean that nothing is there for the
// player either. Any other failure says nothing about the file.
const DWORD missing_errors[] = {
    ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,      ERROR_INVALID_NAME,  ERROR_BAD_NETPATH,
    ERROR_BAD_NET_NAME,   ERROR_ACCESS_DENIED,       ERROR_INVALID_DRIVE, ERROR_BAD_PATHNAME,
    ERROR_DIRECTORY,      ERROR_FILENAME_EXCED_RANGE};

const std::wstring long_prefix = L"\\\\?\\";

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

std::wstring system_form(const std::wstring &path)
{
    if (path.size() < MAX_PATH || begins_with(path, long_prefix))
        return path;
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(path.c_str(), size, &full[0], nullptr));
    if (begins_with(full, L"\\\\"))
        return long_prefix + L"UNC\\" + full.substr(2);
    return long_prefix + full;
}

presence attributes_of(const std::wstring &path)
{
    return with_one_retry([&path] {
        if (GetFileAttributesW(system_form(path).c_str()) != INVALID_FILE_ATTRIBUTES)
            return presence::present;
        const DWORD error = GetLastError();
        for (const DWORD missing : missing_errors)
            if (error == missing)
                return presence::missing;
        return presence::unknown;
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

presence test_as_written(const folder &in, std::string_view path, name_form form)
{
    std::wstring wide;
    if (!decode_entry(in, path, wide) || !spelled(form, wide))
        return presence::missing;
    return attributes_of(join_path(in.path, wide));
}

presence test_candidate(const folder &in, const std::string &path, name_form form)
{
    return test_as_written(in, path, form);
}

// file:///C:/x and file:/C:/x name C:\x; file://server/share/x names
// \\server\share\x.
presence test_file_uri(const folder &in, std::string_view host, const std::string &path,
                       name_form form)
{
    std::wstring wide_host;
    std::wstring wide_path;
    if (!decode_entry(in, host, wide_host) && !host.empty())
        return presence::missing;
    if (!decode_entry(in, path, wide_path))
        return presence::missing;
    wide_path = with_backslashes(wide_path);
    if (wide_path.size() >= 3 && wide_path[2] == L':')
        wide_path.erase(0, 1);
    if (!host.empty())
        wide_path = L"\\\\" + wide_host + wide_path;
    if (!spelled(form, wide_path))
        return presence::missing;
    return attributes_of(join_path(in.path, wide_path));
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

std::FILE *open_file(const native_string &path, const char *mode)
{
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(system_form(path).c_str(), wide_mode.c_str());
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
           path_folder_info.dwVolumeSerialNumber == folder_info.dwVolumeSerialNumber &&
           path_folder_info.nFileIndexHigh == folder_info.nFileIndexHigh &&
           path_folder_info.nFileIndexLow == folder_info.nFileIndexLow;
}

folder open_folder(const native_string &path, const native_string &playlist_path, bool marked)
{
    return folder{path, -1, marked || ends_with_ignoring_case(playlist_path, L".m3u8")};
}

void close_folder(folder & /*opened*/) {}

presence check_entry(const folder &in, std::string_view entry_path)
{
    const entry_tests tests{&in, test_as_written, test_file_uri, test_candidate, keep_separators};
    return check_by_rules(entry_path, tests);
}

} // namespace platform
