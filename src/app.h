// The run: the options, the checks in their order, the pass and the copy
// put in place. Returns the exit status; nothing here ends the process.
#pragma once

#include <vector>

#include "platform/path.h"
#include "sift.h"

// args: the command line's arguments, the program's name first.
int run_app(const std::vector<platform::native_string> &args,
            const sift_tuning &tuning = default_tuning);
