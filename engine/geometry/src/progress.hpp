// The geometry library's process-wide progress callback: installed at most once, absent until
// then, and read without locking by long-running loops (triangulation, refinement, the exact
// predicates' escalations), which call it when it is present.
#pragma once

#include <atomic>

namespace tessik::geometry::progress {

using Hook = void (*)();

inline constinit std::atomic<Hook> HOOK{nullptr};

// The first installation wins; a later one changes nothing and answers false.
inline bool install(Hook hook) {
    Hook expected = nullptr;
    return HOOK.compare_exchange_strong(expected, hook, std::memory_order_acq_rel);
}

// Calls the hook when one is installed.
inline void poll() {
    if (const Hook hook = HOOK.load(std::memory_order_acquire)) hook();
}

} // namespace tessik::geometry::progress
