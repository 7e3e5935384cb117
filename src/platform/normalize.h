// Unicode normal forms, as the platform provides them.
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

} // namespace platform
