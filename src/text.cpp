/*
 * Implements the shared text rules: trimming blanks, finding and decoding %XX escapes, an FNV-1a
 * name hash, spotting a "file:" prefix, checking ASCII and UTF-8, reading and writing code points,
 * and turning Windows-1252 into UTF-8. One helper, sequence_length, decides what counts as a
 * well-formed UTF-8 sequence. The ASCII check, the UTF-8 check, the code point reader and the
 * report's path display all go through it. append_shown_path ties these together: it takes an
 * ASCII fast path first, then either maps every byte through code page 1252 or copies valid
 * sequences and writes any other byte as \xHH.
 */
#include "text.h"

#include <algorithm>
#include <cstring>

namespace {

// Returns -1 for anything but a hex digit, so callers test for a result of zero or more.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Needs eight readable bytes. memcpy allows an unaligned read, and any byte with its top bit set
// makes the masked word nonzero.
bool has_high_bit(const char *eight_bytes)
{
    std::uint64_t word = 0;
    std::memcpy(&word, eight_bytes, 8);
    return (word & 0x8080808080808080U) != 0;
}

// The length of the well-formed UTF-8 sequence at `at`, or 0 where none
// begins there. Surrogates and overlong forms are not well-formed.
std::size_t sequence_length(std::string_view text, std::size_t at)
{
    // Needs at < text.size().
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80)
        return 1;
    // Leads 0xC0 and 0xC1 fall through to the 0 return, because they could only start overlong
    // two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed range for the second byte does the real checking. After 0xE0 it must be at
        // least 0xA0, which rules out overlong forms. After 0xED it must be at most 0x9F, which
        // keeps D800–DFFF out. After 0xF4 it must be at most 0x8F, so nothing goes past 0x10FFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text counts as malformed.
    if (at + length > text.size())
        return 0;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high)
        return 0;
    for (std::size_t next = 2; next < length; ++next) {
        const auto byte = static_cast<unsigned char>(text[at + next]);
        if (byte < 0x80 || byte > 0xBF)
            return 0;
    }
    return length;
}

// 0x80 to 0x9F; the five bytes the code page leaves out stand for the
// control characters of the same number.
const char16_t high_controls[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::uint32_t windows_1252_code(unsigned char byte)
{
    // Only bytes 0x80 to 0x9F go through the table; every other byte keeps its own value, the same
    // as in Latin-1.
    return byte >= 0x80 && byte < 0xA0 ? high_controls[byte - 0x80] : byte;
}

bool is_left_out_of_1252(unsigned char byte)
{
    return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

void append_escaped(std::string &out, unsigned char byte)
{
    const char digits[] = "0123456789ABCDEF";
    // For example, byte 0xE9 becomes the four characters \xE9: digits[14] gives 'E' and digits[9]
    // gives '9'.
    const char escape[4] = {'\\', 'x', digits[byte >> 4U], digits[byte & 0xFU]};
    out.append(escape, 4);
}

} // namespace

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view after_blanks(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view trim_blanks(std::string_view text)
{
    text = after_blanks(text);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool is_escape_at(std::string_view text, std::size_t at)
{
    // The at + 2 < size test keeps both digits inside the text, so a '%' in either of the last two
    // places, as in "%4", is not an escape.
    return text[at] == '%' && at + 2 < text.size() && hex_value(text[at + 1]) >= 0 &&
           hex_value(text[at + 2]) >= 0;
}

bool has_escape(std::string_view text)
{
    // The search restarts just after each '%', so in "%%41" the escape at index 1 is still found.
    for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1))
        if (is_escape_at(text, at))
            return true;
    return false;
}

std::string percent_decoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (is_escape_at(text, at)) {
            // For example, "%2F" gives 2*16 + 15 = 47. A '%' that does not begin an escape is
            // copied as it is.
            decoded += static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]));
            at += 2;
        } else {
            decoded += text[at];
        }
    }
    return decoded;
}

std::uint32_t name_hash(std::string_view bytes)
{
    // These are the FNV-1a 32-bit offset basis and prime. An empty input returns the basis
    // unchanged.
    std::uint32_t hash = 2166136261U;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619U;
    }
    return hash;
}

bool has_file_scheme(std::string_view text)
{
    // OR-ing with 0x20 lowers an ASCII capital, so "FILE:" and "File:" both match.
    if (text.size() < 5 || text[4] != ':')
        return false;
    for (std::size_t at = 0; at < 4; ++at)
        if ((text[at] | 0x20) != "file"[at])
            return false;
    return true;
}

// Eight bytes at a time, the last eight overlapping the ones before: nearly
// every path is plain ASCII.
bool is_ascii(std::string_view text)
{
    const std::size_t size = text.size();
    if (size < 8) {
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        return true;
    }
    // The loop skips the final block, which the last check covers with an overlap. At size 20 it
    // checks bytes 0–7 and 8–15, then 12–19.
    for (std::size_t at = 0; at + 8 < size; at += 8)
        if (has_high_bit(text.data() + at))
            return false;
    return !has_high_bit(text.data() + size - 8);
}

bool is_valid_utf8(std::string_view text)
{
    if (is_ascii(text))
        return true;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequence_length(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::uint32_t next_utf8_code(std::string_view text, std::size_t &at)
{
    // Taking at least 1 keeps `at` moving even where no sequence begins. lead_bits is indexed by
    // length, for example "é" as C3 A9 gives (0xC3 & 0x1F) << 6 | 0x29 = 0xE9.
    const std::size_t length = std::max<std::size_t>(sequence_length(text, at), 1);
    const auto lead = static_cast<unsigned char>(text[at]);
    static const unsigned char lead_bits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t code = lead & lead_bits[length];
    for (std::size_t next = 1; next < length; ++next)
        code = code << 6U | (static_cast<unsigned char>(text[at + next]) & 0x3FU);
    at += length;
    return code;
}

// out needs room for four bytes. For example, 0xE9 is written as C3 A9.
std::size_t put_utf8(char *out, std::uint32_t code)
{
    auto byte = [](std::uint32_t value) { return static_cast<char>(value); };
    if (code < 0x80) {
        out[0] = byte(code);
        return 1;
    }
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

std::string windows_1252_to_utf8(std::string_view text)
{
    std::string utf8;
    // The reserve is only an estimate; append grows the string wherever a code needs more bytes.
    utf8.reserve(text.size() * 2);
    for (const char c : text) {
        char bytes[4];
        utf8.append(bytes, put_utf8(bytes, windows_1252_code(static_cast<unsigned char>(c))));
    }
    return utf8;
}

void append_shown_path(std::string &out, std::string_view path, text_encoding encoding)
{
    // For the bytes encoding, text that is not valid UTF-8 is read entirely as 1252, so "caf\xE9"
    // shows 0xE9 as C3 A9.
    if (is_ascii(path) || (encoding == text_encoding::bytes && is_valid_utf8(path))) {
        out.append(path);
        return;
    }
    for (std::size_t at = 0; at < path.size();) {
        const auto byte = static_cast<unsigned char>(path[at]);
        if (encoding == text_encoding::bytes) {
            char bytes[4];
            if (is_left_out_of_1252(byte))
                append_escaped(out, byte);
            else
                out.append(bytes, put_utf8(bytes, windows_1252_code(byte)));
            ++at;
            continue;
        }
        // For the other encodings, each byte of a malformed sequence is escaped on its own. A lone
        // surrogate's bytes ED A0 80 show as three \xHH.
        const std::size_t length = sequence_length(path, at);
        if (length == 0) {
            append_escaped(out, byte);
            ++at;
        } else {
            out.append(path.substr(at, length));
            at += length;
        }
    }
}
