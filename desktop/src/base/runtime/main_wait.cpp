/*
 * Keeps the pending waits and a closed flag under one mutex, so that ending the loop can answer
 * them all. A wait enlisted before the close gets its fallback from it, and a later one is
 * refused, so none is missed in between.
 */
#include "base/runtime/main_wait.hpp"

#include <set>

namespace quovix::runtime {
namespace {

struct Waits {
    std::mutex mutex;
    bool closed = false;
    std::set<std::shared_ptr<detail::Wait>> waiting;
};

Waits& waits() {
    static Waits instance;
    return instance;
}

} // namespace

namespace detail {

bool enlist_wait(const std::shared_ptr<Wait>& wait) {
    auto& w = waits();
    std::lock_guard lock(w.mutex);
    if (w.closed) return false;
    w.waiting.insert(wait);
    return true;
}

void dismiss_wait(const std::shared_ptr<Wait>& wait) {
    auto& w = waits();
    std::lock_guard lock(w.mutex);
    w.waiting.erase(wait);
}

} // namespace detail

void close_main_waits() {
    std::set<std::shared_ptr<detail::Wait>> waiting;
    {
        auto& w = waits();
        std::lock_guard lock(w.mutex);
        w.closed = true;
        // The copy shares ownership, so a wait stays alive during give_up even if its worker
        // dismisses it.
        waiting = w.waiting;
    }
    // Outside the lock: a woken worker dismisses its wait at once.
    for (const auto& wait : waiting) wait->give_up();
}

void reopen_main_waits() {
    auto& w = waits();
    std::lock_guard lock(w.mutex);
    w.closed = false;
}

} // namespace quovix::runtime
