// The program's own output: the messages, the help text and the report.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/path.h"

namespace platform {

// Writes UTF-8 text to the stream (stdout or stderr) and pushes it out. On
// Windows a console receives it through the wide console API, so that
// every script shows; a redirected stream receives the bytes. Output is
// not retried or checked: the exit status carries the outcome.
void write_text(std::FILE *stream, std::string_view utf8);

// A name as typed, for the report: bytes on POSIX, UTF-8 on Windows.
std::string text_of(const native_string &name);

} // namespace platform
