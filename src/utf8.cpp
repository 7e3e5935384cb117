/*
 * Writes a code point as one to four UTF-8 bytes chosen by its size, the caller giving room for
 * four; a surrogate value takes the three-byte form like any other.
 */
#include "utf8.h"

std::size_t put_utf8(char *out, std::uint32_t code)
{
    auto byte = [](std::uint32_t value) { return static_cast<char>(value); };
    if (code < 0x80) {
        out[0] = byte(code);
        return 1;
    }
    // 0xE9 gives C3 A9, that is 0xC0|3 and then 0x80|0x29.
    if (code < 0x800) {
        out[0] = byte(0xC0 | code >> 6U);
        out[1] = byte(0x80 | (code & 0x3FU));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = byte(0xE0 | code >> 12U);
        out[1] = byte(0x80 | (code >> 6U & 0x3FU));
        out[2] = byte(0x80 | (code & 0x3FU));
        return 3;
    }
    out[0] = byte(0xF0 | code >> 18U);
    out[1] = byte(0x80 | (code >> 12U & 0x3FU));
    out[2] = byte(0x80 | (code >> 6U & 0x3FU));
    out[3] = byte(0x80 | (code & 0x3FU));
    return 4;
}
