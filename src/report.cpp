#include "report.h"

void copy_sink::keep_lines(std::string_view lines)
{
    write_line(out_, lines);
}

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
