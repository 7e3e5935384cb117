// Folding by utf8proc: its NFC and its full case folding.
#include <cstdlib>
#include <memory>
#include <utf8proc.h>

#include "platform/fold.h"

namespace platform {

namespace {

// utf8proc_map allocates its result with malloc, so the owner releases it with std::free.
struct free_deleter {
    void operator()(utf8proc_uint8_t *bytes) const { std::free(bytes); }
};

} // namespace

bool folded_name(std::string_view utf8, std::string &result)
{
    utf8proc_uint8_t *made = nullptr;
    // STABLE with COMPOSE gives NFC, and CASEFOLD adds full case folding, so the NFD and NFC
    // spellings of "É" fold to the same bytes.
    const auto options =
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
    const utf8proc_ssize_t size =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(utf8.data()),
                     static_cast<utf8proc_ssize_t>(utf8.size()), &made, options);
    // Ownership is taken before the size check, so a buffer is released on failure too.
    const std::unique_ptr<utf8proc_uint8_t, free_deleter> owned(made);
    if (size < 0)
        return false;
    result.assign(reinterpret_cast<const char *>(made), static_cast<std::size_t>(size));
    return true;
}

} // namespace platform
