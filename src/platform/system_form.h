// Windows only: a path as the system takes it at any length, and whether
// it names a device.
#pragma once

#include <string>

namespace platform {

// Paths of MAX_PATH characters or more made full and given their "\\?\"
// form; shorter ones as they are.
std::wstring system_form(const std::wstring &path);

// The path names a device (NUL, CON, COM1, con.mp3, a pipe, a volume, ...)
// rather than a file or a folder; told by its name alone, nothing opened.
bool names_device(const std::wstring &path);

} // namespace platform
