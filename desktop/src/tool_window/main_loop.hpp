// Window-shell work asked for from a worker thread. The window commands run as tasks of the
// asynchronous runtime (and the self-checks call them from threads of their own), while windows
// and web views live on the main loop: each piece of shell work is posted there, and the worker
// waits for its answer.
//
// Called on the main loop itself, the work is done at once instead of waiting behind its own
// caller.
#pragma once

#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace quovix::tool_window::main_loop {

// The answer when the main loop dropped the task unrun (the program is shutting down).
inline constexpr std::string_view NOT_RUNNING = "the window shell's main loop is not running";

// Runs `fn` on the main loop and returns its result, or NOT_RUNNING.
template <class T>
std::expected<T, std::string> run(shell::App& app, std::move_only_function<T()> fn) {
    if (app.on_main_thread()) return fn();
    auto [done, answer] = runtime::oneshot<T>();
    runtime::post_main([fn = std::move(fn), done = std::move(done)]() mutable { done.send(fn()); });
    auto got = answer.wait();
    if (!got) return std::unexpected(std::string(NOT_RUNNING));
    return std::move(*got);
}

// The same for work that itself succeeds or fails with a text.
inline std::expected<void, std::string>
run_status(shell::App& app, std::move_only_function<std::expected<void, std::string>()> fn) {
    auto got = run<std::expected<void, std::string>>(app, std::move(fn));
    if (!got) return std::unexpected(std::move(got.error()));
    return std::move(*got);
}

// Whether the window shell knows the native main window "native-renderer": surfaces when it
// does, top-level windows of their own when it does not (the web viewer mode). False when the
// main loop is not running.
bool native_main_window_exists(shell::App& app);

} // namespace quovix::tool_window::main_loop
