// The built-in self-checks and benchmarks as the native viewer's start and renderer ask for them:
// a port the program's start-up fills in (set_hooks). Without hooks no benchmark runs and no
// self-check starts.
#pragma once

#include <functional>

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

} // namespace quovix::native_renderer::harness
