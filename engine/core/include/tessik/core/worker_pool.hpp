// The one seam through which engine code runs work in parallel: the process-wide worker pool.
// Natively it is oneTBB's shared pool (the engine starts no thread of its own); the WebAssembly
// build has no threads, so there every call runs its work in order on the calling thread.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace tessik::core::worker_pool {

// A borrowed callable: cheap to pass, never owns what it calls. The callable must outlive the
// call it is passed to.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             std::is_invocable_r_v<R, F&, Args...>) FunctionRef(F&& f)
    noexcept // NOLINT: implicit by design, like a function pointer
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(
                  std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

// Threads the pool may use for the calling thread's work (1 without threads).
std::size_t thread_count();

// The index of the calling thread among the pool's threads, below `thread_count()`; 0 on a
// thread outside the pool.
std::size_t current_thread_index();

// Runs body(i) for every i in [0, n), one task per index, and returns when all have finished.
// The calling thread takes part. Results must be written by index so that their order does not
// depend on scheduling.
void for_each_index(std::size_t n, FunctionRef<void(std::size_t)> body);

// Runs both and returns when both have finished.
void run_both(FunctionRef<void()> first, FunctionRef<void()> second);

// Runs `work` on the calling thread with the pool limited to `threads` threads (0 keeps the
// pool's own count): for callers that cap parallelism, such as benchmarks.
void with_thread_limit(std::size_t threads, FunctionRef<void()> work);

} // namespace tessik::core::worker_pool
