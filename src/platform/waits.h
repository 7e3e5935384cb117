// Evidence that a thread's existence tests wait for a disk or a server, as
// opposed to being slow because the thread was descheduled: only tests that
// wait gain from running several at once.
#pragma once

#include <cstdint>

namespace platform {

struct wait_meter {
    std::uint64_t mark;
    std::uint64_t waits;
};

// Starts counting on the calling thread.
void start_meter(wait_meter &meter);

// After each test.
void note_test(wait_meter &meter);

// Tests (at most; on POSIX, sleeps) that waited since start_meter.
std::uint64_t waits_seen(const wait_meter &meter);

} // namespace platform
