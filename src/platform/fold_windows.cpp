// Folding by the system: NormalizeString's NFC, then LCMapStringEx's
// lower case under the invariant locale, which is how Windows itself
// compares names without regard to case.
#include <windows.h>

#include "platform/fold.h"
#include "platform/normalize.h"

namespace platform {

namespace {

bool to_wide(std::string_view utf8, std::wstring &wide)
{
    // An empty input would make the count below 0, which that check reads as failure.
    if (utf8.empty()) {
        wide.clear();
        return true;
    }
    const int size = static_cast<int>(utf8.size());
    // Two calls: the first only counts UTF-16 units, the second fills them. MB_ERR_INVALID_CHARS
    // makes invalid UTF-8 fail instead of being replaced, so folded_name returns false.
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (units <= 0)
        return false;
    wide.resize(static_cast<std::size_t>(units));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, &wide[0], units) ==
           units;
}

bool to_utf8(const std::wstring &wide, std::string &utf8)
{
    if (wide.empty()) {
        utf8.clear();
        return true;
    }
    const int size = static_cast<int>(wide.size());
    // WC_ERR_INVALID_CHARS makes a lone surrogate fail rather than turn into a replacement
    // character.
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr,
                                          0, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    utf8.resize(static_cast<std::size_t>(bytes));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, &utf8[0], bytes,
                               nullptr, nullptr) == bytes;
}

bool lower_case(const std::wstring &text, std::wstring &lower)
{
    const int size = static_cast<int>(text.size());
    // The length is passed explicitly, so no terminator is counted in room or in the result.
    const int room = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.c_str(), size,
                                   nullptr, 0, nullptr, nullptr, 0);
    if (room <= 0)
        return false;
    lower.resize(static_cast<std::size_t>(room));
    const int made = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.c_str(), size,
                                   &lower[0], room, nullptr, nullptr, 0);
    // Trims to what the second call wrote, and leaves lower empty on failure.
    lower.resize(static_cast<std::size_t>(made > 0 ? made : 0));
    return made > 0;
}

} // namespace

bool folded_name(std::string_view utf8, std::string &result)
{
    std::wstring wide;
    if (!to_wide(utf8, wide))
        return false;
    // An empty name is returned at once, because lower_case would get room 0 and report failure.
    if (wide.empty()) {
        result.clear();
        return true;
    }
    std::wstring composed;
    std::wstring lower;
    // Composition comes before lowering. For example, E followed by a combining acute first
    // becomes U+00C9, then U+00E9.
    return normalized(wide, normal_form::composed, composed) && lower_case(composed, lower) &&
           to_utf8(lower, result);
}

} // namespace platform
