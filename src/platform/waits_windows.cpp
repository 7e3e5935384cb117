// Windows counts no voluntary switches per thread. The thread's times
// (GetThreadTimes) move in clock ticks of about 15.6 ms, far coarser than
// a test, and neither they nor the cycle count (QueryThreadCycleTime) grow
// while the thread is off the processor, whether it waits or was
// preempted. So each test is timed, and one that takes 100 µs or more is
// taken as one that waited: a cached lookup takes a few microseconds, one
// on a share a round trip of 0.2 ms or more. A preemption stretches one
// test of a block, and the pool starts only when most tests of a block
// waited, which descheduling alone cannot make happen.
#include <windows.h>

#include "platform/waits.h"

namespace platform {

namespace {

std::uint64_t ticks()
{
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart);
}

std::uint64_t ticks_of_a_wait()
{
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<std::uint64_t>(frequency.QuadPart) / 10000;
}

} // namespace

void start_meter(wait_meter &meter)
{
    meter.mark = ticks();
    meter.waits = 0;
}

void note_test(wait_meter &meter)
{
    static const std::uint64_t wait_ticks = ticks_of_a_wait();
    const std::uint64_t now = ticks();
    if (now - meter.mark >= wait_ticks)
        ++meter.waits;
    meter.mark = now;
}

std::uint64_t waits_seen(const wait_meter &meter)
{
    return meter.waits;
}

} // namespace platform
