// UTF-8 encoding, shared by the reader (UTF-16 playlists) and the path
// rules (names in the Windows code page).
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the code point as UTF-8 (a lone surrogate as any other three-byte
// code point) and returns the bytes written, at most four.
std::size_t put_utf8(char *out, std::uint32_t code);
