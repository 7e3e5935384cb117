// Windows only: a path as the system takes it at any length.
#pragma once

#include <string>

namespace platform {

// Paths of MAX_PATH characters or more made full and given their "\\?\"
// form; shorter ones as they are.
std::wstring system_form(const std::wstring &path);

} // namespace platform
