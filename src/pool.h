// A fixed pool of worker threads that run submitted tasks, and let the
// submitter wait for any one of them, running pending tasks itself while it
// waits.
//
// Tasks carry a group. A thread prefers the oldest pending task of a group
// that has no task running, because some systems serve one group's tasks
// only one at a time; when every pending task's group is busy it takes the
// oldest task anyway, so that no thread stays idle while a task is pending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class pool_task;

// What the pool keeps of a task, under its lock.
struct pool_links {
    bool done = false;
    std::uint64_t order = 0;
    pool_task *older = nullptr;
    pool_task *newer = nullptr;
    pool_task *next_in_group = nullptr;
};

// One piece of work. The submitter owns it; it must stay in place until it
// is done or the pool is stopped. `run` gets the argument and the state of
// the thread that runs it (see pool_thread_hooks).
class pool_task {
  public:
    using work = void (*)(void *argument, void *thread_state);

    pool_task() = default;
    pool_task(work run, void *argument, std::size_t group)
        : run_(run), argument_(argument), group_(group)
    {
    }

  private:
    friend pool_links &links_of(pool_task &task);
    friend void run_task(pool_task &task, void *thread_state);
    friend std::size_t group_of(const pool_task &task);

    work run_ = nullptr;
    void *argument_ = nullptr;
    std::size_t group_ = 0;
    pool_links links_{};
};

// Each thread's own state: made by `enter` on the thread as it starts and
// given back to `leave` as it ends, each with `argument`. A thread whose
// `enter` gives nothing (or a pool without hooks) runs its tasks with
// `shared`, as the submitter does when it runs tasks itself.
struct pool_thread_hooks {
    void *(*enter)(void *argument);
    void (*leave)(void *argument, void *own);
    void *argument;
    void *shared;
};

struct work_pool;

struct pool_stopper {
    void operator()(work_pool *pool) const;
};

// Stopping drops the tasks that no thread has taken yet, lets the running
// ones finish and joins every thread.
using pool_handle = std::unique_ptr<work_pool, pool_stopper>;

// Starts up to `threads` threads, each with a stack of `stack_bytes`. Empty
// when not one could be started; fewer than asked is a working pool. The
// threads block the interruption signals (platform/interruptions.h), so
// that the handler runs on the thread that reads the playlist.
pool_handle start_pool(std::size_t threads, std::size_t stack_bytes,
                       const pool_thread_hooks &hooks = {nullptr, nullptr, nullptr, nullptr});

std::size_t thread_count(const work_pool &pool);

// Queues the tasks, in that order, under one lock and with one wake-up per
// idle thread at most.
void submit(work_pool &pool, pool_task *const *tasks, std::size_t count);

// Returns once the task has run.
void wait_for(work_pool &pool, pool_task &task);

// At most that many threads run tasks at once from now on (at first, every
// thread): tasks that do not wait gain nothing from more threads than
// there are processors, and only contend for them.
void limit_running(work_pool &pool, std::size_t threads);

// Groups with a task pending or running (groups that share a slot of the
// pool's table count once).
std::size_t groups_in_flight(work_pool &pool);
