// Reading folders on Windows: FindFirstFileExW with large fetches, so that
// a share sends a folder's names in few round trips. The listing gives no
// file index: the identities of the few files an entry may have moved to
// are asked for when it is chosen (identify_file).
#include <windows.h>

#include "platform/entry_rules.h"
#include "platform/system_form.h"
#include "platform/walk.h"
#include "platform/walk_listing.h"
#include "platform/windows_rules.h"
#include "text.h"

namespace platform {

namespace {

// Holds the handle from FindFirstFileExW and closes it on every way out of read_folder's loop, the
// early return on a failed entry included; copying is deleted so the handle is closed once. It is
// built only after the handle is checked against INVALID_HANDLE_VALUE.
struct find_closer {
    HANDLE search;
    ~find_closer() { FindClose(search); }
    find_closer(const find_closer &) = delete;
    find_closer &operator=(const find_closer &) = delete;
};

bool is_high_surrogate(wchar_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(wchar_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// UTF-8, with a lone surrogate kept as its own three bytes, as the reader
// keeps it, so that every name comes back as it was.
std::string utf8_of(const wchar_t *wide, std::size_t size)
{
    std::string utf8;
    utf8.reserve(size);
    for (std::size_t at = 0; at < size; ++at) {
        std::uint32_t code = static_cast<std::uint16_t>(wide[at]);
        if (is_high_surrogate(wide[at]) && at + 1 < size && is_low_surrogate(wide[at + 1])) {
            // A high unit followed by a low one makes one code point: D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner skips this and is
            // encoded from its own value.
            code = 0x10000 + ((code - 0xD800) << 10U) +
                   (static_cast<std::uint16_t>(wide[at + 1]) - 0xDC00U);
            ++at;
        }
        char bytes[4];
        // Appends just the bytes put_utf8 reports writing.
        utf8.append(bytes, put_utf8(bytes, code));
    }
    return utf8;
}

std::string utf8_of(const std::wstring &wide)
{
    return utf8_of(wide.data(), wide.size());
}

// Only an error that presence_after_error reads as missing skips; every other error counts as the
// server not answering.
listing_status after_error(DWORD error)
{
    return presence_after_error(error) == presence::missing ? listing_status::skipped
                                                            : listing_status::failed;
}

// A symbolic link's target, when it is a regular file. False when the
// server did not answer.
bool add_link(const std::wstring &full, const std::string &name, folder_listing &listing)
{
    const DWORD target = GetFileAttributesW(system_form(full).c_str());
    // A failure that means missing drops only this entry; any other makes the whole listing fail.
    if (target == INVALID_FILE_ATTRIBUTES)
        return after_error(GetLastError()) == listing_status::skipped;
    // The identity stays empty here, as for plain files.
    if ((target & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        add_listed(listing, name, false, true, {});
    }
    return true;
}

// False when the server did not answer.
bool add_found(const std::wstring &folder, const WIN32_FIND_DATAW &found, folder_listing &listing)
{
    const std::wstring wide = found.cFileName;
    if (wide == L"." || wide == L"..")
        return true;
    const std::string name = utf8_of(wide);
    const DWORD attributes = found.dwFileAttributes;
    // dwReserved0 holds a reparse tag only when this attribute is set, so the tag is checked after
    // it.
    const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A link or junction to a folder is not entered.
        if (reparse || name[0] == '.' || is_skipped_folder(name))
            return true;
        add_listed(listing, name, true, false, {});
        return true;
    }
    // Reparse points other than symbolic links are listed as plain files below.
    if (reparse && found.dwReserved0 == IO_REPARSE_TAG_SYMLINK)
        return add_link(folder + L"\\" + wide, name, listing);
    add_listed(listing, name, false, false, {});
    return true;
}

listing_status read_folder(const native_string &path, folder_listing &listing)
{
    listing.names.clear();
    listing.entries.clear();
    std::wstring folder = path;
    // Trailing separators go so that the pattern and add_link's paths get exactly one backslash:
    // "C:\music\" gives the pattern "C:\music\*".
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    const std::wstring pattern = system_form(folder + L"\\*");
    WIN32_FIND_DATAW found{};
    // FindExInfoBasic leaves out short names; large fetches ask for bigger buffers per round trip.
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A drive's root lists no "." or "..": empty.
        return error == ERROR_FILE_NOT_FOUND ? listing_status::listed : after_error(error);
    }
    const find_closer closer{search};
    // The first entry is already in found, so the loop tests after handling it.
    do {
        if (!add_found(folder, found, listing))
            return listing_status::failed;
    } while (FindNextFileW(search, &found) != FALSE);
    const DWORD error = GetLastError();
    // ERROR_NO_MORE_FILES is the normal end; any other error leaves a listing cut short reported
    // as skipped or failed, never as listed.
    return error == ERROR_NO_MORE_FILES ? listing_status::listed : after_error(error);
}

// "\\?\C:\x" and "\\?\UNC\server\x" as "C:\x" and "\\server\x".
std::wstring without_long_prefix(const std::wstring &path)
{
    // The UNC form is tested first, since it also begins with "\\?\": "\\?\UNC\srv\x" becomes
    // "\\srv\x".
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path.substr(4);
    return path;
}

std::string spelled_with_slashes(const std::wstring &path)
{
    std::string spelled = utf8_of(without_long_prefix(path));
    for (char &c : spelled)
        if (c == '\\')
            c = '/';
    return spelled;
}

HANDLE open_to_ask(const std::wstring &path)
{
    // Access 0 asks for metadata only, full sharing keeps others' open files from blocking it,
    // backup semantics lets it open folders, and links are followed.
    return CreateFileW(system_form(path).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

// The follow flag is not used; the path is listed the same way either way.
void list_folder(const native_string &path, bool /*follow*/, folder_listing &listing)
{
    // A server may answer the second time.
    (void)with_one_retry([&] {
        // read_folder clears the names and entries first, so a second attempt starts from an empty
        // listing.
        listing.status = read_folder(path, listing);
        return listing.status == listing_status::failed ? presence::unknown : presence::present;
    });
}

std::string absolute_spelling(const native_string &folder)
{
    // A zero-sized buffer makes the call return the size needed, terminator included; the second
    // call returns the length without it, which the resize keeps.
    const DWORD size = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return spelled_with_slashes(folder);
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(folder.c_str(), size, &full[0], nullptr));
    // Three characters are kept so a drive root keeps its separator: "C:\" stays "C:/",
    // "C:\music\" becomes "C:/music".
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/'))
        full.pop_back();
    return spelled_with_slashes(full);
}

native_string native_path(std::string_view spelled)
{
    // Decodes what utf8_of wrote, surrogates in three bytes included.
    std::wstring wide;
    wide.reserve(spelled.size());
    std::size_t at = 0;
    while (at < spelled.size()) {
        const auto lead = static_cast<unsigned char>(spelled[at]);
        // The lead byte gives the length: "é" as C3 A9 has length 2 and code (0x03 << 6) | 0x29 =
        // 0xE9.
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end is taken one byte at a time.
        if (at + length > spelled.size())
            length = 1;
        std::uint32_t code = length == 1   ? lead
                             : length == 2 ? lead & 0x1FU
                             : length == 3 ? lead & 0x0FU
                                           : lead & 0x07U;
        for (std::size_t next = 1; next < length; ++next)
            code = code << 6U | (static_cast<unsigned char>(spelled[at + next]) & 0x3FU);
        at += length;
        // Code points above FFFF go back to a pair: 0x1F600 gives D83D DE00. A lone surrogate's
        // three bytes decode to its own unit.
        if (code >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10U));
            wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FFU));
        } else {
            wide += static_cast<wchar_t>(code == '/' ? '\\' : code);
        }
    }
    return wide;
}

std::string resolved_spelling(const native_string &folder)
{
    HANDLE opened = open_to_ask(folder);
    if (opened == INVALID_HANDLE_VALUE)
        return {};
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD size =
        GetFinalPathNameByHandleW(opened, &final_path[0], static_cast<DWORD>(final_path.size()), 0);
    // A result not smaller than the buffer is the size needed; the buffer grows and the call is
    // asked again.
    if (size >= final_path.size()) {
        final_path.resize(size);
        size = GetFinalPathNameByHandleW(opened, &final_path[0],
                                         static_cast<DWORD>(final_path.size()), 0);
    }
    CloseHandle(opened);
    // Zero is a failure; a size still too large means the path grew between the calls, and both
    // give empty.
    if (size == 0 || size >= final_path.size())
        return {};
    final_path.resize(size);
    return spelled_with_slashes(final_path);
}

bool identify_file(const native_string &path, library_identity &identity)
{
    HANDLE opened = open_to_ask(path);
    if (opened == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool asked = GetFileInformationByHandle(opened, &info) != FALSE;
    CloseHandle(opened);
    // The identity pairs the volume serial with the file index joined from its two halves; on
    // failure it is left untouched.
    if (asked)
        identity = {info.dwVolumeSerialNumber,
                    static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U | info.nFileIndexLow};
    return asked;
}

} // namespace platform
