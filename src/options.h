// The command line's grammar: the two names and the long options. A pure
// function of the arguments: it touches no file and ends nothing.
#pragma once

#include <vector>

#include "platform/path.h"

enum class command {
    run,     // the names and options are in place
    help,    // --help: the help text, status 0
    version, // --version
    usage,   // fewer than two names, or an option refused: the help text, status 1
};

struct options {
    command what = command::usage;
    platform::native_string playlist_path; // the first name, as typed
    platform::native_string save_name;     // the second; names after it are ignored
    bool report = false;
    bool dry_run = false;
    std::vector<platform::native_string> find_moved; // folders, in the order given
};

// args: as the command line gives them, the program's name first. Long
// options are taken anywhere among the names; "--" ends them; an argument
// with a single leading '-' is a name.
options read_options(const std::vector<platform::native_string> &args);

// A '?' in the playlist's name asks for help, where no file of that name
// exists: it may be part of a real name, such as a "\\?\" path.
bool asks_for_help(const platform::native_string &playlist_path);
