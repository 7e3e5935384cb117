#include "pool.h"

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <vector>

struct work_pool {
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable work_done;
    pool_task *head = nullptr;
    pool_task *tail = nullptr;
    std::size_t idle = 0;         // threads waiting for work
    pool_task *awaited = nullptr; // the task the submitter waits for
    bool stopping = false;
    std::vector<pthread_t> threads;
};

namespace {

pool_task *take_next(work_pool &pool)
{
    pool_task *task = pool.head;
    pool.head = task->next;
    if (pool.head == nullptr)
        pool.tail = nullptr;
    return task;
}

void *work(void *argument)
{
    auto &pool = *static_cast<work_pool *>(argument);
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        ++pool.idle;
        pool.work_ready.wait(held, [&pool] { return pool.stopping || pool.head != nullptr; });
        --pool.idle;
        if (pool.stopping)
            return nullptr;
        pool_task *task = take_next(pool);
        held.unlock();
        task->run(task->argument);
        held.lock();
        task->done = true;
        // Waking the submitter for every other task would cost a switch
        // each time.
        if (task == pool.awaited)
            pool.work_done.notify_one();
    }
}

bool start_thread(work_pool &pool, std::size_t stack_bytes)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread{};
    const bool started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                         pthread_create(&thread, &attributes, work, &pool) == 0;
    pthread_attr_destroy(&attributes);
    if (started)
        pool.threads.push_back(thread);
    return started;
}

} // namespace

void pool_stopper::operator()(work_pool *pool) const
{
    {
        const std::lock_guard<std::mutex> held(pool->lock);
        pool->stopping = true;
        pool->head = nullptr;
        pool->tail = nullptr;
    }
    pool->work_ready.notify_all();
    for (const pthread_t thread : pool->threads)
        pthread_join(thread, nullptr);
    delete pool;
}

pool_handle start_pool(std::size_t threads, std::size_t stack_bytes)
{
    pool_handle pool(new work_pool);
    pool->threads.reserve(threads);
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

void submit(work_pool &pool, pool_task &task)
{
    bool someone_idle = false;
    {
        const std::lock_guard<std::mutex> held(pool.lock);
        task.done = false;
        task.next = nullptr;
        if (pool.tail != nullptr)
            pool.tail->next = &task;
        else
            pool.head = &task;
        pool.tail = &task;
        someone_idle = pool.idle > 0;
    }
    // A busy thread takes the task when it is done with its own.
    if (someone_idle)
        pool.work_ready.notify_one();
}

void wait_for(work_pool &pool, pool_task &task)
{
    std::unique_lock<std::mutex> held(pool.lock);
    pool.awaited = &task;
    pool.work_done.wait(held, [&task] { return task.done; });
    pool.awaited = nullptr;
}
