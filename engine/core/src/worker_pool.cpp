/*
 * Runs index loops, pairs of jobs and thread-limited work either inline on the calling thread or
 * on oneTBB, chosen at compile time by TESSIK_SINGLE_THREADED. Both builds offer the same
 * functions, and each call returns only after its work is done.
 */
#include "tessik/core/worker_pool.hpp"

#include "tessik/core/sync.hpp"

#if !defined(TESSIK_SINGLE_THREADED)
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#endif

namespace tessik::core::worker_pool {

#if defined(TESSIK_SINGLE_THREADED)

std::size_t thread_count() {
    return 1;
}

std::size_t current_thread_index() {
    return 0;
}

void for_each_index(std::size_t n, FunctionRef<void(std::size_t)> body) {
    for (std::size_t i = 0; i < n; ++i) body(i);
}

void run_both(FunctionRef<void()> first, FunctionRef<void()> second) {
    first();
    second();
}

// The limit is ignored, since the work already runs on one thread.
void with_thread_limit(std::size_t, FunctionRef<void()> work) {
    work();
}

#else

// Reports the limit of the arena the caller is in, so inside `with_thread_limit` it follows that
// limit.
std::size_t thread_count() {
    const int n = tbb::this_task_arena::max_concurrency();
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

std::size_t current_thread_index() {
    // TBB gives a negative index to a thread that is in no arena; it is mapped to 0.
    const int i = tbb::this_task_arena::current_thread_index();
    return i >= 0 ? static_cast<std::size_t>(i) : 0;
}

void for_each_index(std::size_t n, FunctionRef<void(std::size_t)> body) {
    if (n == 0) return;
    if (n == 1) {
        body(0);
        return;
    }
    // One task per index: jobs differ wildly in cost, so no chunking is guessed here.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
        },
        tbb::simple_partitioner());
}

void run_both(FunctionRef<void()> first, FunctionRef<void()> second) {
    tbb::parallel_invoke([&] { first(); }, [&] { second(); });
}

void with_thread_limit(std::size_t threads, FunctionRef<void()> work) {
    // Zero means no separate limit: the work stays in the caller's arena.
    if (threads == 0) {
        work();
        return;
    }
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] { work(); });
}

#endif

} // namespace tessik::core::worker_pool
