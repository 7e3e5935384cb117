#include "textio.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "text.h"

namespace {

constexpr char ctrl_z = 0x1a;
constexpr std::uint32_t ctrl_z_unit = 0x1a;

bool is_utf16(text_encoding encoding)
{
    return encoding == text_encoding::utf16le || encoding == text_encoding::utf16be;
}

std::uint32_t unit_at(const std::vector<char> &raw, std::size_t at, text_encoding encoding)
{
    const auto first = static_cast<unsigned char>(raw[at]);
    const auto second = static_cast<unsigned char>(raw[at + 1]);
    return encoding == text_encoding::utf16le ? first | second << 8U : first << 8U | second;
}

bool is_high_surrogate(std::uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(std::uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Moves the bytes not yet handed out to the front, and grows the buffer
// until at least `least` bytes are free behind them.
void make_room(line_reader &in, std::size_t least)
{
    if (in.begin > 0) {
        std::memmove(in.buffer.data(), in.buffer.data() + in.begin, in.end - in.begin);
        in.end -= in.begin;
        in.begin = 0;
    }
    while (in.buffer.size() - in.end < least)
        in.buffer.resize(in.buffer.size() * 2);
}

// Takes `got` new bytes behind the held ones, up to the first Ctrl-Z.
void accept_bytes(line_reader &in, std::size_t got)
{
    char *fresh = in.buffer.data() + in.end;
    if (const void *stop = std::memchr(fresh, ctrl_z, got)) {
        got = static_cast<std::size_t>(static_cast<const char *>(stop) - fresh);
        in.at_end = true;
    }
    in.end += got;
}

void fill_bytes(line_reader &in)
{
    const std::size_t got =
        std::fread(in.buffer.data() + in.end, 1, in.buffer.size() - in.end, in.file);
    if (got == 0) {
        in.failed = std::ferror(in.file) != 0;
        in.file_done = true;
        in.at_end = true;
        return;
    }
    accept_bytes(in, got);
}

// Decodes the complete code units read so far, as far as the buffer has
// room. A high surrogate waits for the unit after it, unless none can come.
void decode_utf16(line_reader &in)
{
    std::size_t at = 0;
    while (in.raw_held - at >= 2 && in.buffer.size() - in.end >= 4) {
        std::uint32_t code = unit_at(in.raw, at, in.encoding);
        std::size_t used = 2;
        if (code == ctrl_z_unit) {
            in.at_end = true;
            in.raw_held = 0;
            return;
        }
        if (is_high_surrogate(code)) {
            if (in.raw_held - at >= 4) {
                const std::uint32_t next = unit_at(in.raw, at + 2, in.encoding);
                if (is_low_surrogate(next)) {
                    code = 0x10000 + ((code - 0xD800) << 10U) + (next - 0xDC00);
                    used = 4;
                }
            } else if (!in.file_done) {
                break;
            }
        }
        in.end += put_utf8(in.buffer.data() + in.end, code);
        at += used;
    }
    std::memmove(in.raw.data(), in.raw.data() + at, in.raw_held - at);
    in.raw_held -= at;
    // An odd last byte is not a character.
    if (in.file_done && in.raw_held < 2)
        in.at_end = true;
}

void fill_utf16(line_reader &in)
{
    if (in.raw_held < 4 && !in.file_done) {
        const std::size_t got =
            std::fread(in.raw.data() + in.raw_held, 1, in.raw.size() - in.raw_held, in.file);
        if (got == 0) {
            in.failed = std::ferror(in.file) != 0;
            in.file_done = true;
        }
        in.raw_held += got;
    }
    decode_utf16(in);
}

// Reads more of the file behind the bytes not yet handed out.
void fill(line_reader &in)
{
    if (is_utf16(in.encoding)) {
        make_room(in, 4); // the longest character
        fill_utf16(in);
    } else {
        make_room(in, 1);
        fill_bytes(in);
    }
}

// Where the search for a line end starts: a typical line fits.
constexpr std::size_t first_search_window = 64;

// The first CR or LF in the bytes, or null. The search looks at windows
// that start small and double, so that a line costs time in proportion to
// its own length whichever byte ends it: searching all the bytes held for
// LF first would cross the whole buffer on every line of a file whose lines
// end in CR alone. Kept out of line: the common search stays small.
[[gnu::noinline]] char *find_line_end_by_windows(char *bytes, std::size_t size)
{
    std::size_t window = first_search_window;
    for (std::size_t from = 0; from < size; from += window, window *= 2) {
        char *const start = bytes + from;
        const std::size_t length = std::min(window, size - from);
        auto *lf = static_cast<char *>(std::memchr(start, '\n', length));
        const std::size_t before_lf = lf != nullptr ? static_cast<std::size_t>(lf - start) : length;
        if (auto *cr = static_cast<char *>(std::memchr(start, '\r', before_lf)))
            return cr;
        if (lf != nullptr)
            return lf;
    }
    return nullptr;
}

#ifdef __SSE2__
// Where the processor compares 16 bytes at once, one pass finds either
// byte: the two searches above cost more than a line's own lookup.
char *find_line_end(char *bytes, std::size_t size)
{
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    std::size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
        const auto ends = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf))));
        if (ends != 0)
            return bytes + at + __builtin_ctz(ends);
    }
    return find_line_end_by_windows(bytes + at, size - at);
}
#else
char *find_line_end(char *bytes, std::size_t size)
{
    return find_line_end_by_windows(bytes, size);
}
#endif

// Reading more would grow the buffer to hold more of one line.
bool line_fills_buffer(const line_reader &in)
{
    return in.buffer.size() - (in.end - in.begin) < 4;
}

enum class line_mode {
    whole,      // the line as it is, however long
    cut_at_nul, // a line that outgrows the buffer ends at its first NUL
    skip,       // the line's bytes are dropped as they are read
};

// Hands out the line that begins at in.begin and ends at the mark, its end
// read as LF. False where the mark is a CR that ends the bytes held and
// more may come: only the next byte tells a lone CR from CR LF.
bool end_line_at(line_reader &in, char *mark, std::string_view &line)
{
    char *const start = in.buffer.data() + in.begin;
    const std::size_t held = in.end - in.begin;
    const std::size_t size = static_cast<std::size_t>(mark - start) + 1;
    std::size_t consumed = size;
    if (*mark == '\r') {
        if (size == held && !in.at_end)
            return false;
        if (size < held && mark[1] == '\n')
            ++consumed;
        *mark = '\n';
    }
    in.begin += consumed;
    line = std::string_view(start, size);
    return true;
}

// Hands out the line that begins at in.begin; `scanned` of its bytes are
// known to hold no line end.
bool take_line(line_reader &in, std::string_view &line, std::size_t scanned, line_mode mode)
{
    std::size_t searched_for_nul = 0;
    for (;;) {
        char *start = in.buffer.data() + in.begin;
        const std::size_t held = in.end - in.begin;
        if (char *mark = find_line_end(start + scanned, held - scanned)) {
            if (end_line_at(in, mark, line))
                return true;
            // A CR, the last byte held.
            const std::size_t before = held - 1;
            if (mode == line_mode::skip)
                in.begin += before;
            scanned = mode == line_mode::skip ? 0 : before;
            fill(in);
            continue;
        }
        scanned = held;
        if (in.at_end) {
            // The last line of a file without a final line end.
            in.begin = in.end;
            line = std::string_view(start, held);
            return held > 0;
        }
        if (mode == line_mode::skip) {
            in.begin = in.end;
            scanned = 0;
        } else if (mode == line_mode::cut_at_nul && line_fills_buffer(in)) {
            if (const void *nul =
                    std::memchr(start + searched_for_nul, '\0', held - searched_for_nul)) {
                in.cut = true;
                in.cut_scanned = held;
                line = std::string_view(
                    start, static_cast<std::size_t>(static_cast<const char *>(nul) - start) + 1);
                return true;
            }
            searched_for_nul = held;
        }
        fill(in);
    }
}

text_encoding encoding_of_mark(const unsigned char *head, std::size_t size, std::size_t &mark)
{
    if (size >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        mark = 3;
        return text_encoding::utf8_marked;
    }
    mark = 2;
    if (size >= 2 && head[0] == 0xFF && head[1] == 0xFE)
        return text_encoding::utf16le;
    if (size >= 2 && head[0] == 0xFE && head[1] == 0xFF)
        return text_encoding::utf16be;
    mark = 0;
    return text_encoding::bytes;
}

void flush_copy(copy_writer &out)
{
    if (out.used > 0 && std::fwrite(out.buffer.data(), 1, out.used, out.file) != out.used)
        out.failed = true;
    out.used = 0;
}

void put_bytes(copy_writer &out, const char *bytes, std::size_t size)
{
    if (size > out.buffer.size() - out.used) {
        flush_copy(out);
        if (size >= out.buffer.size()) {
            if (std::fwrite(bytes, 1, size, out.file) != size)
                out.failed = true;
            return;
        }
    }
    std::memcpy(out.buffer.data() + out.used, bytes, size);
    out.used += size;
}

// CR LF, written on every line: two stores where the buffer has room.
void put_line_end(copy_writer &out)
{
    if (out.buffer.size() - out.used < 2) {
        put_bytes(out, "\r\n", 2);
        return;
    }
    out.buffer[out.used] = '\r';
    out.buffer[out.used + 1] = '\n';
    out.used += 2;
}

void put_unit(copy_writer &out, std::uint32_t unit)
{
    const auto high = static_cast<char>(unit >> 8U);
    const auto low = static_cast<char>(unit & 0xFFU);
    const char bytes[2] = {out.encoding == text_encoding::utf16le ? low : high,
                           out.encoding == text_encoding::utf16le ? high : low};
    put_bytes(out, bytes, 2);
}

// Reads one character of the reader's UTF-8 back and returns its code
// point, setting size to the bytes it took. A byte that starts no sequence
// stands for itself.
std::uint32_t take_utf8(std::string_view text, std::size_t &size)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 1;
    std::uint32_t code = lead;
    if (lead >= 0xF0 && lead <= 0xF7) {
        length = 4;
        code = lead & 0x07U;
    } else if (lead >= 0xE0) {
        length = 3;
        code = lead & 0x0FU;
    } else if (lead >= 0xC0) {
        length = 2;
        code = lead & 0x1FU;
    }
    if (length > text.size() || lead >= 0xF8 || (lead >= 0x80 && lead < 0xC0)) {
        size = 1;
        return lead;
    }
    for (std::size_t at = 1; at < length; ++at)
        code = code << 6U | (static_cast<unsigned char>(text[at]) & 0x3FU);
    size = length;
    return code;
}

void write_utf16_line(copy_writer &out, std::string_view line)
{
    while (!line.empty()) {
        std::size_t size = 0;
        const std::uint32_t code = take_utf8(line, size);
        line.remove_prefix(size);
        if (code == '\n') {
            put_unit(out, '\r');
            put_unit(out, '\n');
        } else if (code >= 0x10000) {
            put_unit(out, 0xD800 + ((code - 0x10000) >> 10U));
            put_unit(out, 0xDC00 + ((code - 0x10000) & 0x3FFU));
        } else {
            put_unit(out, code);
        }
    }
}

void write_8bit_line(copy_writer &out, std::string_view line)
{
    while (!line.empty()) {
        const void *lf = std::memchr(line.data(), '\n', line.size());
        if (lf == nullptr) {
            put_bytes(out, line.data(), line.size());
            return;
        }
        const auto before = static_cast<std::size_t>(static_cast<const char *>(lf) - line.data());
        put_bytes(out, line.data(), before);
        put_line_end(out);
        line.remove_prefix(before + 1);
    }
}

} // namespace

line_reader make_reader(std::FILE *file, std::size_t buffer_size)
{
    // A character of UTF-16 takes up to four bytes.
    buffer_size = std::max<std::size_t>(buffer_size, 4);
    line_reader in{file,
                   text_encoding::bytes,
                   std::vector<char>(buffer_size),
                   0,
                   0,
                   {},
                   0,
                   false,
                   false,
                   false,
                   false,
                   0};
    unsigned char head[3] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    if (got < sizeof head) {
        in.failed = std::ferror(file) != 0;
        in.file_done = true;
    }
    std::size_t mark = 0;
    in.encoding = encoding_of_mark(head, got, mark);
    const std::size_t rest = got - mark;
    if (is_utf16(in.encoding)) {
        in.raw.resize(buffer_size);
        std::memcpy(in.raw.data(), head + mark, rest);
        in.raw_held = rest;
    } else {
        std::memcpy(in.buffer.data(), head + mark, rest);
        accept_bytes(in, rest);
        in.at_end = in.at_end || in.file_done;
    }
    return in;
}

bool read_line(line_reader &in, std::string_view &line)
{
    in.cut = false;
    // Nearly every line ends among the bytes held.
    if (char *mark = find_line_end(in.buffer.data() + in.begin, in.end - in.begin))
        if (end_line_at(in, mark, line))
            return true;
    return take_line(in, line, 0, line_mode::cut_at_nul);
}

void finish_line(line_reader &in, std::string_view &line)
{
    in.cut = false;
    (void)take_line(in, line, in.cut_scanned, line_mode::whole);
}

void skip_rest_of_line(line_reader &in)
{
    in.cut = false;
    std::string_view ignored;
    (void)take_line(in, ignored, in.cut_scanned, line_mode::skip);
}

copy_writer make_writer(std::FILE *file, text_encoding encoding, std::size_t buffer_size)
{
    copy_writer out{file, encoding, std::vector<char>(std::max<std::size_t>(buffer_size, 1)), 0,
                    false};
    if (encoding == text_encoding::utf8_marked)
        put_bytes(out, "\xEF\xBB\xBF", 3);
    else if (is_utf16(encoding))
        put_unit(out, 0xFEFF);
    return out;
}

void write_line(copy_writer &out, std::string_view line)
{
    if (is_utf16(out.encoding))
        write_utf16_line(out, line);
    else
        write_8bit_line(out, line);
}

bool finish_copy(copy_writer &out)
{
    flush_copy(out);
    if (std::fflush(out.file) != 0 || std::ferror(out.file) != 0)
        out.failed = true;
    return !out.failed;
}

bool close_copy(copy_writer &out)
{
    (void)finish_copy(out);
    if (std::fclose(out.file) != 0)
        out.failed = true;
    out.file = nullptr;
    return !out.failed;
}
