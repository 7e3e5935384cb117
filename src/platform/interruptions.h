// The signals that interrupt the program (POSIX): those that end a process
// by default and that coreutils' programs clean up after. The copy's
// handler catches them; the pool's threads keep them blocked, so that the
// handler runs on the thread that reads the playlist.
#pragma once

#include <csignal>

namespace platform {

sigset_t interruption_set();

} // namespace platform
