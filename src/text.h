// The text rules, each once: blanks, %XX escapes, UTF-8 and the Windows
// code page 1252, and how the report shows a path line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textio.h"

// Blanks are spaces and tabs.
bool is_blank(char c);
std::string_view after_blanks(std::string_view text);
std::string_view trim_blanks(std::string_view text);

// A '%' and two hexadecimal digits.
bool is_escape_at(std::string_view text, std::size_t at);
bool has_escape(std::string_view text);
std::string percent_decoded(std::string_view text);

// FNV-1a over the bytes: a quick hash of a name, for tables and groups.
std::uint32_t name_hash(std::string_view bytes);

// "file:" in any letter case begins the text.
bool has_file_scheme(std::string_view text);

bool is_ascii(std::string_view text);
bool is_valid_utf8(std::string_view text);

// The code point of the character at `at` in valid UTF-8, moving `at` past
// it.
std::uint32_t next_utf8_code(std::string_view text, std::size_t &at);

// Writes the code point as UTF-8 (a lone surrogate as any other three-byte
// code point) and returns the bytes written, at most four.
std::size_t put_utf8(char *out, std::uint32_t code);

// Latin-1 and the Windows code page's additions, as UTF-8.
std::string windows_1252_to_utf8(std::string_view text);

// A path line as the report shows it, in UTF-8, appended to out: 8-bit text
// that is not UTF-8 is read as Windows-1252; a byte that neither the
// playlist's encoding nor that code page gives a character (in UTF-16, a
// lone surrogate's bytes) shows as \xHH.
void append_shown_path(std::string &out, std::string_view path, text_encoding encoding);
