// A small pool of std::jthread workers over one task queue, for work that blocks. It starts
// `min_threads` workers and adds one (up to `max_threads`) whenever a task arrives while no
// worker is idle. The destructor stops taking tasks, lets running tasks finish, drops the ones
// still queued and joins.
//
// A task stuck for good (a read that never returns) would hold that join for ever, so the
// program's exit asks wait_idle first and, when work is still running, ends without the
// destructor.
#pragma once

#include "base/runtime/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quovix::runtime {

class BlockingPool {
public:
    explicit BlockingPool(std::size_t min_threads = 2, std::size_t max_threads = 32);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // False once the pool is shutting down; the task is then dropped.
    bool spawn(Task task);
    std::size_t thread_count() const;
    // Waits until no task runs or waits in the queue, at most `wait`; whether that came.
    bool wait_idle(std::chrono::milliseconds wait);

private:
    void start_worker(); // caller holds mutex_
    void work(std::stop_token stop);

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable_any idle_wake_;
    std::deque<Task> queue_;
    std::vector<std::jthread> workers_;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    std::size_t max_threads_;
    bool stopping_ = false;
};

} // namespace quovix::runtime
