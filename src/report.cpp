/*
 * Turns each entry's fate into output. copy_sink writes the lines that stay in the copy.
 * report_printer counts every entry and gathers one report line for each entry that is not kept.
 * both_sinks passes each call to two sinks in turn. report_printer holds its lines in a string and
 * writes them out once it reaches the buffer size, on flush and on destruction, so report lines
 * appear in the order the fates arrive.
 */
#include "report.h"

#include <utility>

#include "messages.h"
#include "platform/console.h"
#include "playlist.h"
#include "text.h"

namespace {

// Written out once this much is gathered.
constexpr std::size_t report_buffer_size = 1 << 16;

} // namespace

void copy_sink::keep_lines(std::string_view lines)
{
    write_line(out_, lines);
}

// A kept entry keeps its directive lines and its old path line, and a moved one keeps its
// directives with the new path line. Any other fate writes nothing, so the entry and its
// directives drop out of the copy.
void copy_sink::decided(const entry_outcome &entry)
{
    if (entry.fate == entry_fate::kept) {
        write_line(out_, entry.directives);
        write_line(out_, entry.path_line);
    } else if (entry.fate == entry_fate::moved) {
        write_line(out_, entry.directives);
        write_line(out_, entry.new_path_line);
    }
}

report_printer::report_printer(std::FILE *stream, std::string playlist_name, text_encoding encoding)
    : stream_(stream), playlist_name_(std::move(playlist_name)), encoding_(encoding)
{
}

report_printer::~report_printer()
{
    flush();
}

// Kept lines are not entries, so they are neither counted nor reported.
void report_printer::keep_lines(std::string_view /*lines*/) {}

void report_printer::decided(const entry_outcome &entry)
{
    ++counts_.entries;
    if (entry.fate == entry_fate::kept) {
        ++counts_.kept;
        return;
    }
    if (entry.fate == entry_fate::moved)
        ++counts_.moved;
    else
        ++counts_.dropped;
    // Each report line starts with "NAME:LINE", and the fate's text follows directly.
    pending_ += playlist_name_;
    pending_ += ':';
    pending_ += std::to_string(entry.line);
    switch (entry.fate) {
    // Kept entries returned above; this case only keeps the switch complete.
    case entry_fate::kept:
        break;
    case entry_fate::missing:
        pending_ += report_text::missing;
        // The stored path lines still carry their line ends, which are cut here so that each
        // report line ends only with the '\n' added below.
        append_shown_path(pending_, without_line_end(entry.path_line), encoding_);
        break;
    case entry_fate::moved:
        pending_ += report_text::moved;
        append_shown_path(pending_, without_line_end(entry.path_line), encoding_);
        pending_ += report_text::moved_to;
        append_shown_path(pending_, without_line_end(entry.new_path_line), encoding_);
        break;
    case entry_fate::ambiguous:
        pending_ += report_text::ambiguous;
        pending_ += std::to_string(entry.candidates);
        pending_ += report_text::ambiguous_files;
        append_shown_path(pending_, without_line_end(entry.path_line), encoding_);
        break;
    case entry_fate::not_a_name:
        pending_ += report_text::not_a_name;
        break;
    }
    pending_ += '\n';
    // A line may push the buffer past 65536 bytes before it is written out, so each write is at
    // least that size except the last.
    if (pending_.size() >= report_buffer_size)
        flush();
}

void report_printer::flush()
{
    if (pending_.empty())
        return;
    platform::write_text(stream_, pending_);
    pending_.clear();
}

std::string summary_line(const entry_counts &counts)
{
    return std::to_string(counts.entries) + report_text::entries + std::to_string(counts.kept) +
           report_text::kept + std::to_string(counts.moved) + report_text::moved_count +
           std::to_string(counts.dropped) + report_text::dropped;
}

void both_sinks::keep_lines(std::string_view lines)
{
    first_.keep_lines(lines);
    second_.keep_lines(lines);
}

void both_sinks::decided(const entry_outcome &entry)
{
    first_.decided(entry);
    second_.decided(entry);
}
