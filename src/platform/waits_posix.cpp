// A test that waits for a disk or a server sleeps, and the kernel counts
// each sleep as a voluntary context switch of the thread; a preempted
// thread's switches are involuntary. So the count is read once around a
// run of tests, and nothing is done per test (RUSAGE_THREAD is Linux's).
#include <sys/resource.h>

#include "platform/waits.h"

namespace platform {

namespace {

std::uint64_t sleeps_of_this_thread()
{
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return 0;
    return static_cast<std::uint64_t>(usage.ru_nvcsw);
}

} // namespace

void start_meter(wait_meter &meter)
{
    meter.mark = sleeps_of_this_thread();
    meter.waits = 0;
}

void note_test(wait_meter & /*meter*/) {}

std::uint64_t waits_seen(const wait_meter &meter)
{
    return sleeps_of_this_thread() - meter.mark;
}

} // namespace platform
