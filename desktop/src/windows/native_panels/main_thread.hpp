// Work for the window shell's main thread from any thread: run at once when the caller is
// there, else posted to the main loop and awaited. The surfaces and the windows built on them
// are asked for from the asynchronous runtime's workers, while the shell lives on the main loop.
#pragma once

#include "base/runtime/oneshot.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/shell.hpp"

#include <chrono>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quovix::native_panels {

// Longer than the 30 s a settings command may hold the main thread while a renderer rebuilds.
inline constexpr std::chrono::seconds MAIN_LOOP_WAIT{60};
inline constexpr std::string_view MAIN_LOOP_SILENT = "the main loop did not answer";

// `fn()` on the main thread; `fallback` when the loop does not run it within MAIN_LOOP_WAIT
// (or drops it, as at the end of the program). `fn` must own what it uses: after a time-out it
// may still run later.
template <class Fn, class R = std::invoke_result_t<Fn&>>
R on_main(shell::App& app, Fn fn, R fallback) {
    if (app.on_main_thread()) return fn();
    auto [reply, answer] = runtime::oneshot<R>();
    runtime::post_main(
        [fn = std::move(fn), reply = std::move(reply)]() mutable { reply.send(fn()); });
    auto got = answer.wait_for(MAIN_LOOP_WAIT);
    return got ? std::move(*got) : std::move(fallback);
}

// The same for work without a result.
template <class Fn>
void on_main(shell::App& app, Fn fn) {
    (void)on_main(
        app,
        [fn = std::move(fn)]() mutable {
            fn();
            return true;
        },
        false);
}

} // namespace quovix::native_panels
