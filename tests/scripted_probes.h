// A made-up clock and count of waits for each thread, which only the tests
// that use them move, so that when the pool starts and stops follows from
// the tests and not from the machine.
#pragma once

#include <chrono>
#include <cstdint>

#include "filter.h"

inline thread_local std::chrono::nanoseconds scripted_time{};
inline thread_local std::uint64_t scripted_waits = 0;

inline std::chrono::nanoseconds scripted_now()
{
    return scripted_time;
}

inline void scripted_start(platform::wait_meter &meter)
{
    meter = {scripted_waits, 0};
}

inline void scripted_note(platform::wait_meter & /*meter*/) {}

inline std::uint64_t scripted_seen(const platform::wait_meter &meter)
{
    return scripted_waits - meter.mark;
}

// A playlist of unknown size on a machine of two processors: the tests
// that do not wait stay one at a time unless a test says otherwise.
inline std::uint64_t scripted_size(std::FILE * /*playlist*/)
{
    return 0;
}

inline std::size_t scripted_cores()
{
    return 2;
}

inline const sift_probes scripted_probes{scripted_now,  scripted_start, scripted_note,
                                         scripted_seen, scripted_size,  scripted_cores};
