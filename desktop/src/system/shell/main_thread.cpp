/*
 * Records one thread's id in an atomic and compares later callers against it. require_main_thread
 * passes a mismatch to the handler in g_breach, or to default_breach when that is null. Both
 * globals are atomic because the check may run on any thread while another marks, forgets or
 * swaps.
 */
#include "system/shell/main_thread.hpp"

#include "base/logging/logging.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace quovix::shell {

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUOVIX_THREAD_RULE_ABORTS 1
#endif
#endif
#if !defined(QUOVIX_THREAD_RULE_ABORTS) && (defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG))
#define QUOVIX_THREAD_RULE_ABORTS 1
#endif

// std::thread::id is trivially copyable, so it may sit in an atomic; the default id is "none".
std::atomic<std::thread::id> g_main{};
std::atomic<ThreadRuleBreach> g_breach{nullptr};

// The stderr line is written even when no log is installed. The log is flushed first because
// std::abort does not unwind or run exit handlers.
void default_breach(std::string_view what) {
    const std::string line =
        "thread rule broken: " + std::string(what) + " called off the main loop's thread";
    if (logging::installed()) {
        logging::error("app_lib::shell::main_thread", line);
        logging::flush();
    }
    std::fprintf(stderr, "quovix-desktop: %s\n", line.c_str());
#ifdef QUOVIX_THREAD_RULE_ABORTS
    std::abort();
#endif
}

} // namespace

void mark_main_thread() {
    g_main.store(std::this_thread::get_id(), std::memory_order_release);
}

void forget_main_thread() {
    g_main.store(std::thread::id(), std::memory_order_release);
}

bool thread_rule_breach_aborts() {
#ifdef QUOVIX_THREAD_RULE_ABORTS
    return true;
#else
    return false;
#endif
}

bool is_main_thread() {
    const std::thread::id main = g_main.load(std::memory_order_acquire);
    // A default id equals no running thread's id, so it can stand for "unmarked" and let everyone
    // pass.
    return main == std::thread::id() || main == std::this_thread::get_id();
}

ThreadRuleBreach set_thread_rule_breach(ThreadRuleBreach handler) {
    return g_breach.exchange(handler);
}

void require_main_thread(std::string_view what) {
    if (is_main_thread()) return;
    // Loaded once, so the null test and the call use the same pointer. If the handler returns, the
    // offending call goes on.
    ThreadRuleBreach handler = g_breach.load();
    (handler ? handler : default_breach)(what);
}

} // namespace quovix::shell
