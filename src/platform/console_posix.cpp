/*
 * Passes text and names through unchanged as bytes; POSIX output needs no conversion.
 */
#include "platform/console.h"

namespace platform {

void write_text(std::FILE *stream, std::string_view utf8)
{
    (void)std::fwrite(utf8.data(), 1, utf8.size(), stream);
    (void)std::fflush(stream);
}

std::string text_of(const native_string &name)
{
    return name;
}

} // namespace platform
