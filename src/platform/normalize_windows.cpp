// Unicode normal forms by the system (normaliz): names are UTF-16 here.
#include <windows.h>

#include "platform/path.h"

namespace platform {

namespace {

bool normalized(const std::wstring &text, NORM_FORM form, std::wstring &result)
{
    const int size = static_cast<int>(text.size());
    int room = NormalizeString(form, text.c_str(), size, nullptr, 0);
    // The first answer is an estimate; a short buffer tells a better one.
    for (int tries = 0; room > 0 && tries < 3; ++tries) {
        result.resize(static_cast<std::size_t>(room));
        const int made = NormalizeString(form, text.c_str(), size, &result[0], room);
        if (made > 0) {
            result.resize(static_cast<std::size_t>(made));
            return true;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return false;
        room = -made;
    }
    return false;
}

} // namespace

bool other_normal_form(const native_string &name, native_string &other)
{
    if (!normalized(name, NormalizationC, other))
        return false;
    if (other == name && !normalized(name, NormalizationD, other))
        return false;
    return other != name;
}

} // namespace platform
