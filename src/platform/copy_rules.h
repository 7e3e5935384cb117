// The temporary file's name, which both platforms share.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// One code unit that continues a character: a UTF-8 continuation byte, or
// the low half of a UTF-16 surrogate pair.
inline bool continues_character(char unit)
{
    return (static_cast<unsigned char>(unit) & 0xC0U) == 0x80U;
}
inline bool continues_character(wchar_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

inline std::uint64_t mixed(std::uint64_t value)
{
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27U)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31U);
}

// ".NAME.listsift-XXXXXX" for a copy named NAME: hidden on POSIX, telling a
// person what it is, and never ending in .m3u. NAME is cut to its first 100
// code units, at a character boundary, so that the whole stays well within
// any limit on the length of a name. salt picks the six letters and digits.
template <typename Char>
std::basic_string<Char> temporary_name(const std::basic_string<Char> &name, std::uint64_t salt)
{
    std::size_t kept = name.size() < 100 ? name.size() : 100;
    while (kept > 0 && kept < name.size() && continues_character(name[kept]))
        --kept;
    const char *const digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::basic_string<Char> made(1, Char('.'));
    made += name.substr(0, kept);
    for (const char c : std::string(".listsift-"))
        made += Char(c);
    for (std::uint64_t value = mixed(salt); made.size() < kept + 17; value /= 36)
        made += Char(digits[value % 36]);
    return made;
}

} // namespace platform
