// The one installed value of a port: a record of callbacks that a lower group declares and app/
// installs at start-up. It is read and written under a lock, and read as a copy, so a callback
// never runs under the lock (it may block, or install another port). The holder is never
// destroyed: a worker or the renderer thread may still ask while the process runs its exit
// handlers.
#pragma once

#include <mutex>
#include <utility>

namespace quovix::port {

template <class Hooks>
class Installed {
public:
    void set(Hooks hooks) {
        std::lock_guard lock(mutex_);
        hooks_ = std::move(hooks);
    }
    Hooks get() const {
        std::lock_guard lock(mutex_);
        return hooks_;
    }

private:
    mutable std::mutex mutex_;
    Hooks hooks_{};
};

// The process's holder for `Hooks` (one per type).
template <class Hooks>
Installed<Hooks>& installed() {
    static Installed<Hooks>& holder = *new Installed<Hooks>;
    return holder;
}

} // namespace quovix::port
