// The playlist's reader and the copy's writer. Both work on binary streams
// and apply the text rules themselves, so that every platform reads and
// writes the same bytes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

// Bytes read or written at a time.
constexpr std::size_t default_buffer_size = 1 << 16;

// How the playlist's text is stored, told by its byte-order mark. The copy
// is written the same way.
enum class text_encoding {
    bytes,       // no mark: 8-bit text, passed on byte for byte
    utf8_marked, // UTF-8 behind the mark EF BB BF
    utf16le,     // UTF-16 behind the mark FF FE
    utf16be,     // UTF-16 behind the mark FE FF
};

// Reads whole lines of any length. CR LF, a lone CR and LF all end a line
// and read as LF; the first Ctrl-Z ends the input for good. UTF-16 text is
// handed out as UTF-8 in which a lone surrogate is kept as its own
// three-byte sequence, so that the writer gives back every code unit.
struct line_reader {
    std::FILE *file;
    text_encoding encoding;
    std::vector<char> buffer; // lines, as handed out
    std::size_t begin;        // first byte not yet handed out
    std::size_t end;          // one past the last byte held
    std::vector<char> raw;    // UTF-16 input read but not yet decoded
    std::size_t raw_held;
    bool file_done;          // the file has nothing more to give
    bool at_end;             // nothing more will reach the buffer
    bool failed;             // a read failed; once set, stays set
    bool cut;                // the line handed out stops at a NUL; its rest is still to come
    std::size_t cut_scanned; // bytes of the cut line searched for its end
};

// Reads the byte-order mark, if there is one. buffer_size is where reading
// starts; a longer line grows the buffer.
line_reader make_reader(std::FILE *file, std::size_t buffer_size = default_buffer_size);

// Hands out the next line, its line end (always LF) included where it has
// one. The line stays valid until the next call. False at the end.
// A line that outgrows the buffer and holds a NUL is handed out only up to
// its first NUL, with `cut` set, so that a caller with no use for the rest
// need not hold it: before reading on, it takes the whole line with
// finish_line or drops the rest with skip_rest_of_line.
bool read_line(line_reader &in, std::string_view &line);

// The whole of a cut line, handed out again from its first byte.
void finish_line(line_reader &in, std::string_view &line);

// Reads past the rest of a cut line, its line end included, holding no
// more of it than a buffer's worth.
void skip_rest_of_line(line_reader &in);

// Writes lines in the given encoding, the mark first, with every LF turned
// into CR LF. Errors are recorded, not reported: finish_copy and close_copy tell whether
// all went well.
struct copy_writer {
    std::FILE *file;
    text_encoding encoding;
    std::vector<char> buffer;
    std::size_t used;
    bool failed;
};

copy_writer make_writer(std::FILE *file, text_encoding encoding,
                        std::size_t buffer_size = default_buffer_size);

void write_line(copy_writer &out, std::string_view line);

// Writes out what is pending, leaving the stream open. False when any
// write or the flush failed.
bool finish_copy(copy_writer &out);

// Writes out what is pending and closes the stream. False when any write,
// the flush or the close failed.
bool close_copy(copy_writer &out);
