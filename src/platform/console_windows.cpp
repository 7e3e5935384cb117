/*
 * Sends output to a Windows console through WriteConsoleW after converting the UTF-8 to UTF-16,
 * and to any other stream as raw bytes. Names are converted from UTF-16 to UTF-8 for the report.
 */
#include "platform/console.h"

#include <windows.h>

#include <io.h>

#include <algorithm>

namespace platform {

namespace {

HANDLE console_of(std::FILE *stream)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // A handle whose console mode cannot be read is not a console, so a redirected stream takes
    // the byte path.
    if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0)
        return nullptr;
    return handle;
}

std::wstring wide_of(std::string_view utf8)
{
    const int size = static_cast<int>(utf8.size());
    // The first call only measures the UTF-16 length; a length of 0, for empty or failing input,
    // leaves the string empty.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (length > 0)
        (void)MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &wide[0], length);
    return wide;
}

} // namespace

void write_text(std::FILE *stream, std::string_view utf8)
{
    (void)std::fflush(stream);
    if (const HANDLE console = console_of(stream)) {
        // Older consoles take a limited amount at once; a surrogate pair
        // stays whole.
        const std::wstring wide = wide_of(utf8);
        constexpr std::size_t most = 8192;
        for (std::size_t at = 0; at < wide.size();) {
            std::size_t count = std::min(most, wide.size() - at);
            // Only a full chunk can split a pair. If its last unit is a high surrogate (0xD800 to
            // 0xDBFF), that unit moves to the next chunk, so 8192 units send 8191.
            if (count == most && wide[at + count - 1] >= 0xD800 && wide[at + count - 1] < 0xDC00)
                --count;
            DWORD written = 0;
            (void)WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(count), &written,
                                nullptr);
            at += count;
        }
        return;
    }
    (void)std::fwrite(utf8.data(), 1, utf8.size(), stream);
    (void)std::fflush(stream);
}

std::string text_of(const native_string &name)
{
    const int size = static_cast<int>(name.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, name.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    if (length > 0)
        (void)WideCharToMultiByte(CP_UTF8, 0, name.data(), size, &utf8[0], length, nullptr,
                                  nullptr);
    return utf8;
}

} // namespace platform
