// The consumers of the entries' fates: the copy's writer.
#pragma once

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
