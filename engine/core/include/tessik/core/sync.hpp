// The one seam through which engine code reaches mutexes and thread identities. The WebAssembly
// build has no threads (its C++ library declares no mutex), so there the mutex does nothing and
// every caller runs on the one thread there is.
#pragma once

#include <version>

#if defined(_LIBCPP_HAS_NO_THREADS) || (defined(_LIBCPP_HAS_THREADS) && !_LIBCPP_HAS_THREADS)
#define TESSIK_SINGLE_THREADED 1
#else
#include <mutex>
#include <thread>
#endif

namespace tessik::core::sync {

#if defined(TESSIK_SINGLE_THREADED)

class Mutex {
public:
    void lock() noexcept {}
    bool try_lock() noexcept { return true; }
    void unlock() noexcept {}
};

struct ThreadId {
    bool operator==(const ThreadId&) const = default;
};

inline ThreadId current_thread_id() noexcept {
    return {};
}

#else

// Not poisoned when a holder stopped abnormally: the next holder uses what is guarded as is.
using Mutex = std::mutex;
using ThreadId = std::thread::id;

inline ThreadId current_thread_id() noexcept {
    return std::this_thread::get_id();
}

#endif

// Holds a mutex for the lifetime of the guard.
class Lock {
public:
    explicit Lock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Lock() { mutex_.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    Mutex& mutex_;
};

} // namespace tessik::core::sync
