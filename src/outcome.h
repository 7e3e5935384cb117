// What the pass decided for each entry, and the interface that takes the
// decisions: the copy's writer, and the report's printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class entry_fate {
    kept,       // something is there: both the directives and the path line go to the copy
    missing,    // nothing is there: the entry is dropped
    moved,      // found elsewhere: the copy takes the new path line
    ambiguous,  // found elsewhere more than once: dropped
    not_a_name, // the path line holds a NUL, which no system takes in a name: dropped
};

// One entry's fate. The views stay valid only for the call that takes them.
struct entry_outcome {
    entry_fate fate;
    std::uint64_t line;             // the path line's number, from 1
    std::string_view directives;    // the lines before the path line, line ends included
    std::string_view path_line;     // as read, with its line end where it has one
    std::string_view new_path_line; // moved: the path line that replaces it
    std::size_t candidates;         // ambiguous: the files that would fit
};

// Called on the reading thread, in playlist order.
class outcome_sink {
  public:
    outcome_sink() = default;
    outcome_sink(const outcome_sink &) = delete;
    outcome_sink &operator=(const outcome_sink &) = delete;
    // Header lines and the playlist's own lines at the top: kept whatever happens.
    virtual void keep_lines(std::string_view lines) = 0;
    virtual void decided(const entry_outcome &entry) = 0;
    // True once a decision could not be made (a library's server did not
    // answer): the pass stops there, as when an existence test fails.
    virtual bool failed() const { return false; }

  protected:
    ~outcome_sink() = default;
};
