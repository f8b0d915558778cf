// The built-in self-checks and benchmarks as the native viewer's start and renderer ask for them:
// a port the program's start-up fills in (set_hooks). Without hooks no benchmark runs and no
// self-check starts.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace quovix::shell {
class App;
}

namespace quovix::native_renderer::harness {

struct Hooks {
    std::function<bool()> bench_enabled;
    // Starts the self-check the environment asks for, if any.
    std::function<void(shell::App&)> start_requested_test;
};
void set_hooks(Hooks hooks);

bool bench_enabled();
void start_requested_test(shell::App& app);

// The soak's duration from QUOVIX_NATIVE_RENDERER_SOAK_SECONDS (whole seconds, the number rule:
// digits with one optional leading "+"); none when unset, refused or 0. While one is set the
// renderer draws without pause, so that the soak counts sustained frames. Read once.
std::optional<std::chrono::seconds> soak_test_duration();

} // namespace quovix::native_renderer::harness
