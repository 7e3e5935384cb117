// Names compared as a person reads them: the same text in either Unicode
// normal form, in any letter case, is one name.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The UTF-8 name in NFC with full Unicode case folding, as UTF-8. False
// where the name is not valid UTF-8; the name then only equals itself.
bool folded_name(std::string_view utf8, std::string &result);

} // namespace platform
