// Unicode normal forms by the system (normaliz): names are UTF-16 here.
#include <windows.h>

#include "platform/path.h"
#include "platform/normalize.h"

namespace platform {

bool normalized(const native_string &text, normal_form form, native_string &result)
{
    const NORM_FORM norm = form == normal_form::composed ? NormalizationC : NormalizationD;
    const int size = static_cast<int>(text.size());
    int room = NormalizeString(norm, text.c_str(), size, nullptr, 0);
    // The first answer is an estimate; a short buffer tells a better one.
    for (int tries = 0; room > 0 && tries < 3; ++tries) {
        result.resize(static_cast<std::size_t>(room));
        const int made = NormalizeString(norm, text.c_str(), size, &result[0], room);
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

} // namespace platform
