// The consumers of the entries' fates: the copy's writer and the report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "outcome.h"
#include "textio.h"

// Writes the kept lines to the copy, each exactly as read; a moved entry
// with its new path line.
class copy_sink final : public outcome_sink {
  public:
    explicit copy_sink(copy_writer &out) : out_(out) {}
    void keep_lines(std::string_view lines) override;
    void decided(const entry_outcome &entry) override;

  private:
    copy_writer &out_;
};

struct entry_counts {
    std::uint64_t entries = 0;
    std::uint64_t kept = 0;
    std::uint64_t moved = 0;
    std::uint64_t dropped = 0;
};

// Prints a line for every entry that is not in the copy as it was read, in
// the form "PLAYLIST:LINE: missing: PATH", and counts every entry. Lines
// are gathered and written out a buffer at a time.
class report_printer final : public outcome_sink {
  public:
    report_printer(std::FILE *stream, std::string playlist_name, text_encoding encoding);
    ~report_printer();
    void keep_lines(std::string_view lines) override;
    void decided(const entry_outcome &entry) override;
    // Writes out what is gathered.
    void flush();
    const entry_counts &counts() const { return counts_; }

  private:
    std::FILE *stream_;
    std::string playlist_name_;
    text_encoding encoding_;
    std::string pending_;
    entry_counts counts_;
};

// "E entries: K kept, M moved, D dropped." and a line end.
std::string summary_line(const entry_counts &counts);

// Hands every fate to both sinks, the first first.
class both_sinks final : public outcome_sink {
  public:
    both_sinks(outcome_sink &first, outcome_sink &second) : first_(first), second_(second) {}
    void keep_lines(std::string_view lines) override;
    void decided(const entry_outcome &entry) override;

  private:
    outcome_sink &first_;
    outcome_sink &second_;
};
