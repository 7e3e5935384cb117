// A fixed pool of worker threads that run submitted tasks, first come first
// served, and let the submitter wait for any one of them.
#pragma once

#include <cstddef>
#include <memory>

// One piece of work. The submitter owns it; it must stay in place until it
// is done or the pool is stopped.
struct pool_task {
    void (*run)(void *argument);
    void *argument;
    bool done;       // set by the pool, under its lock
    pool_task *next; // the pool's queue
};

struct work_pool;

struct pool_stopper {
    void operator()(work_pool *pool) const;
};

// Stopping drops the tasks that no thread has taken yet, lets the running
// ones finish and joins every thread.
using pool_handle = std::unique_ptr<work_pool, pool_stopper>;

// Starts up to `threads` threads, each with a stack of `stack_bytes`. Empty
// when not one could be started; fewer than asked is a working pool.
pool_handle start_pool(std::size_t threads, std::size_t stack_bytes);

std::size_t thread_count(const work_pool &pool);

void submit(work_pool &pool, pool_task &task);

// Returns once the task has run.
void wait_for(work_pool &pool, pool_task &task);
