#include "pool.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <utility>
#include <vector>

#ifndef _WIN32
#include "platform/interruptions.h"
#endif

pool_links &links_of(pool_task &task)
{
    return task.links_;
}

void run_task(pool_task &task, void *thread_state)
{
    task.run_(task.argument_, thread_state);
}

std::size_t group_of(const pool_task &task)
{
    return task.group_;
}

namespace {

// Groups share slots by their number modulo the table's size: two groups
// in one slot are only scheduled as one.
constexpr std::size_t group_slots = 1024;

struct group_slot {
    pool_task *first = nullptr; // pending, oldest first
    pool_task *last = nullptr;
    std::size_t running = 0;
};

// A slot whose oldest pending task may run, by that task's order.
using ready_slot = std::pair<std::uint64_t, std::size_t>;

} // namespace

struct work_pool {
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable work_done;
    pool_task *oldest = nullptr; // every pending task, oldest first
    pool_task *newest = nullptr;
    std::uint64_t submitted = 0;
    std::array<group_slot, group_slots> slots;
    // Slots with a pending task and none running, as a heap of the oldest
    // first: they are exactly those, each once.
    std::vector<ready_slot> ready;
    std::size_t slots_in_flight = 0;     // slots with a task pending or running
    std::size_t idle = 0;                // threads without a task, started or not
    std::size_t sleeping = 0;            // threads waiting to be woken
    bool waking = false;                 // one of them has been woken
    std::size_t most_running = SIZE_MAX; // threads with a task, at most
    pool_task *awaited = nullptr;        // the task the submitter waits for
    bool stopping = false;
    pool_thread_hooks hooks{nullptr, nullptr, nullptr, nullptr};
    std::vector<pthread_t> threads;
};

namespace {

void mark_ready(work_pool &pool, std::size_t slot)
{
    pool.ready.emplace_back(links_of(*pool.slots[slot].first).order, slot);
    std::push_heap(pool.ready.begin(), pool.ready.end(), std::greater<>());
}

void unlink(work_pool &pool, pool_task &task)
{
    const pool_links &own = links_of(task);
    (own.older != nullptr ? links_of(*own.older).newer : pool.oldest) = own.newer;
    (own.newer != nullptr ? links_of(*own.newer).older : pool.newest) = own.older;
}

void enqueue(work_pool &pool, pool_task &task)
{
    links_of(task) = {false, pool.submitted++, pool.newest, nullptr, nullptr};
    (pool.newest != nullptr ? links_of(*pool.newest).newer : pool.oldest) = &task;
    pool.newest = &task;
    const std::size_t slot = group_of(task) % group_slots;
    group_slot &group = pool.slots[slot];
    const bool was_empty = group.first == nullptr;
    (was_empty ? group.first : links_of(*group.last).next_in_group) = &task;
    group.last = &task;
    if (was_empty && group.running == 0) {
        ++pool.slots_in_flight;
        mark_ready(pool, slot);
    }
}

// The oldest task of a group with none running; failing that, the oldest
// task, whose group is then busy.
pool_task *take_next(work_pool &pool)
{
    std::size_t slot = 0;
    if (!pool.ready.empty()) {
        std::pop_heap(pool.ready.begin(), pool.ready.end(), std::greater<>());
        slot = pool.ready.back().second;
        pool.ready.pop_back();
    } else {
        slot = group_of(*pool.oldest) % group_slots;
    }
    group_slot &group = pool.slots[slot];
    pool_task *task = group.first;
    group.first = links_of(*task).next_in_group;
    if (group.first == nullptr)
        group.last = nullptr;
    ++group.running;
    unlink(pool, *task);
    return task;
}

void finish(work_pool &pool, pool_task &task)
{
    links_of(task).done = true;
    const std::size_t slot = group_of(task) % group_slots;
    group_slot &group = pool.slots[slot];
    if (--group.running > 0)
        return;
    if (group.first != nullptr)
        mark_ready(pool, slot);
    else
        --pool.slots_in_flight;
}

// Threads wake one another, one at a time, while tasks are left: quick
// tasks are done by the threads awake before the next one is up, and a
// thread woken for a single quick task costs more than the task.
bool may_run_another(const work_pool &pool)
{
    return pool.threads.size() - pool.idle < pool.most_running;
}

void wake_one(work_pool &pool)
{
    if (pool.oldest == nullptr || pool.sleeping == 0 || pool.waking || !may_run_another(pool))
        return;
    pool.waking = true;
    pool.work_ready.notify_one();
}

// Runs the task outside the lock.
void run_unlocked(work_pool &pool, pool_task &task, void *thread_state,
                  std::unique_lock<std::mutex> &held)
{
    held.unlock();
    run_task(task, thread_state);
    held.lock();
    finish(pool, task);
}

// The thread's own state, from the hooks, released as the thread ends.
struct thread_state {
    const pool_thread_hooks &hooks;
    void *own;

    explicit thread_state(const pool_thread_hooks &given)
        : hooks(given), own(given.enter != nullptr ? given.enter(given.argument) : nullptr)
    {
    }
    ~thread_state()
    {
        if (own != nullptr && hooks.leave != nullptr)
            hooks.leave(hooks.argument, own);
    }
    thread_state(const thread_state &) = delete;
    thread_state &operator=(const thread_state &) = delete;

    void *for_tasks() const { return own != nullptr ? own : hooks.shared; }
};

void *work(void *argument)
{
    auto &pool = *static_cast<work_pool *>(argument);
    const thread_state state(pool.hooks);
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        ++pool.sleeping;
        pool.work_ready.wait(held, [&pool] {
            return pool.stopping || (pool.oldest != nullptr && may_run_another(pool));
        });
        --pool.sleeping;
        pool.waking = false;
        if (pool.stopping)
            return nullptr;
        pool_task *task = take_next(pool);
        --pool.idle;
        wake_one(pool);
        run_unlocked(pool, *task, state.for_tasks(), held);
        ++pool.idle;
        // Waking the submitter for every other task would cost a switch
        // each time.
        if (task == pool.awaited)
            pool.work_done.notify_one();
    }
}

// Windows delivers Ctrl-C and closing the console on a thread of its own.
#ifndef _WIN32
// The signals that interrupt the program: new threads start with them
// blocked, so that only the thread that reads the playlist handles them.
class interruptions_blocked {
  public:
    interruptions_blocked()
    {
        const sigset_t blocked = platform::interruption_set();
        active_ = pthread_sigmask(SIG_BLOCK, &blocked, &before_) == 0;
    }
    ~interruptions_blocked()
    {
        if (active_)
            pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    interruptions_blocked(const interruptions_blocked &) = delete;
    interruptions_blocked &operator=(const interruptions_blocked &) = delete;

  private:
    sigset_t before_{};
    bool active_;
};
#endif

bool start_thread(work_pool &pool, std::size_t stack_bytes)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread{};
    const bool started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                         pthread_create(&thread, &attributes, work, &pool) == 0;
    pthread_attr_destroy(&attributes);
    if (started) {
        pool.threads.push_back(thread);
        const std::lock_guard<std::mutex> held(pool.lock);
        ++pool.idle;
    }
    return started;
}

} // namespace

void pool_stopper::operator()(work_pool *pool) const
{
    {
        const std::lock_guard<std::mutex> held(pool->lock);
        pool->stopping = true;
    }
    pool->work_ready.notify_all();
    for (const pthread_t thread : pool->threads)
        pthread_join(thread, nullptr);
    delete pool;
}

pool_handle start_pool(std::size_t threads, std::size_t stack_bytes, const pool_thread_hooks &hooks)
{
    pool_handle pool(new work_pool);
    pool->hooks = hooks;
    // The threads never allocate: memory running out there could only
    // abort, where the submitter can report it.
    pool->ready.reserve(group_slots);
    pool->threads.reserve(threads);
#ifndef _WIN32
    const interruptions_blocked while_starting;
#endif
    while (pool->threads.size() < threads && start_thread(*pool, stack_bytes)) {
    }
    if (pool->threads.empty())
        pool.reset();
    return pool;
}

std::size_t thread_count(const work_pool &pool)
{
    return pool.threads.size();
}

// A busy thread takes the next task when it is done with its own.
void submit(work_pool &pool, pool_task *const *tasks, std::size_t count)
{
    const std::lock_guard<std::mutex> held(pool.lock);
    for (std::size_t n = 0; n < count; ++n)
        enqueue(pool, *tasks[n]);
    wake_one(pool);
}

// Unless a thread is up to take them, the submitter runs pending tasks
// itself rather than sleep: a task it runs costs no hand-off, and it may be
// the very one it waits for.
void wait_for(work_pool &pool, pool_task &task)
{
    std::unique_lock<std::mutex> held(pool.lock);
    while (!links_of(task).done) {
        if (pool.oldest != nullptr && pool.idle == pool.sleeping && !pool.waking) {
            run_unlocked(pool, *take_next(pool), pool.hooks.shared, held);
            continue;
        }
        pool.awaited = &task;
        pool.work_done.wait(held, [&task] { return links_of(task).done; });
        pool.awaited = nullptr;
    }
}

void limit_running(work_pool &pool, std::size_t threads)
{
    const std::lock_guard<std::mutex> held(pool.lock);
    pool.most_running = std::max<std::size_t>(threads, 1);
    wake_one(pool);
}

std::size_t groups_in_flight(work_pool &pool)
{
    const std::lock_guard<std::mutex> held(pool.lock);
    return pool.slots_in_flight;
}
