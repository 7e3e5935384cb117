// Unicode normal forms and case folding, as the platform provides them.
#pragma once

#include <string>
#include <string_view>

#include "platform/path.h"

namespace platform {

enum class normal_form {
    composed,   // NFC
    decomposed, // NFD
};

// The text in that Unicode normal form; false where it is not valid text.
bool normalized(const native_string &text, normal_form form, native_string &result);

// Names compared as a person reads them: the UTF-8 name in NFC with full
// Unicode case folding, as UTF-8. False where the name is not valid UTF-8;
// the name then only equals itself.
bool folded_name(std::string_view utf8, std::string &result);

} // namespace platform
