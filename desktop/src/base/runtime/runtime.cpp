#include "base/runtime/runtime.hpp"

#include "base/runtime/blocking_pool.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace quovix::runtime {
namespace {

struct MainLoop {
    std::mutex mutex;
    MainPoster poster;
    std::deque<Task> fallback; // used while no poster is installed
};

MainLoop& main_loop() {
    static MainLoop loop;
    return loop;
}

BlockingPool& pool() {
    // Four workers cover the usual load (a model open, a stream, a few file reads); more start
    // while all are blocked.
    // The main loop's queue is made first so that it outlives the pool: a worker still running at
    // exit may post to it while the pool's destructor waits for that worker.
    (void)main_loop();
    static BlockingPool instance(4, 32);
    return instance;
}

} // namespace

void set_main_poster(MainPoster poster) {
    auto& loop = main_loop();
    std::lock_guard lock(loop.mutex);
    loop.poster = std::move(poster);
}

void post_main(Task task) {
    auto& loop = main_loop();
    MainPoster poster;
    {
        std::lock_guard lock(loop.mutex);
        if (!loop.poster) {
            loop.fallback.push_back(std::move(task));
            return;
        }
        poster = loop.poster; // called outside the lock: it may post in turn
    }
    poster(std::move(task));
}

std::size_t drain_main() {
    auto& loop = main_loop();
    std::size_t ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(loop.mutex);
            if (loop.fallback.empty()) return ran;
            task = std::move(loop.fallback.front());
            loop.fallback.pop_front();
        }
        task();
        ++ran;
    }
}

void spawn_blocking(Task task) {
    pool().spawn(std::move(task));
}

bool wait_blocking_idle(std::chrono::milliseconds wait) {
    return pool().wait_idle(wait);
}

BlockingPool::BlockingPool(std::size_t min_threads, std::size_t max_threads)
    : max_threads_(max_threads < 1 ? 1 : max_threads) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < min_threads && i < max_threads_; ++i) start_worker();
}

BlockingPool::~BlockingPool() {
    std::vector<std::jthread> workers;
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        workers.swap(workers_);
        dropped.swap(queue_);
    }
    for (auto& w : workers) w.request_stop();
    wake_.notify_all();
    workers.clear(); // joins
    // `dropped` is destroyed here, after the workers: a task's captures (an unanswered reply,
    // say) may need nothing from the pool.
}

bool BlockingPool::spawn(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
        if (idle_ < queue_.size() && workers_.size() < max_threads_) start_worker();
    }
    wake_.notify_one();
    return true;
}

bool BlockingPool::wait_idle(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return idle_wake_.wait_for(lock, wait, [this] { return running_ == 0 && queue_.empty(); });
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void BlockingPool::start_worker() {
    workers_.emplace_back([this](std::stop_token stop) { work(stop); });
}

void BlockingPool::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool ready = wake_.wait(lock, stop, [this] { return !queue_.empty(); });
        --idle_;
        if (!ready) return; // stop requested
        Task task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        task();
        task = nullptr; // release captures before taking the lock again
        lock.lock();
        if (--running_ == 0 && queue_.empty()) idle_wake_.notify_all();
    }
}

} // namespace quovix::runtime
