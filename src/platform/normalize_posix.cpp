// Unicode normal forms and case folding by utf8proc: names are UTF-8 bytes
// here.
#include <cstdlib>
#include <memory>
#include <utf8proc.h>

#include "platform/path.h"
#include "platform/normalize.h"

namespace platform {

namespace {

struct free_deleter {
    void operator()(utf8proc_uint8_t *bytes) const { std::free(bytes); }
};

// The text mapped by utf8proc with the options given.
bool mapped(std::string_view text, int options, std::string &result)
{
    utf8proc_uint8_t *made = nullptr;
    const utf8proc_ssize_t size =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &made,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | options));
    const std::unique_ptr<utf8proc_uint8_t, free_deleter> owned(made);
    if (size < 0)
        return false;
    result.assign(reinterpret_cast<const char *>(made), static_cast<std::size_t>(size));
    return true;
}

} // namespace

bool normalized(const native_string &text, normal_form form, native_string &result)
{
    return mapped(text, form == normal_form::composed ? UTF8PROC_COMPOSE : UTF8PROC_DECOMPOSE,
                  result);
}

bool folded_name(std::string_view utf8, std::string &result)
{
    return mapped(utf8, UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD, result);
}

} // namespace platform
