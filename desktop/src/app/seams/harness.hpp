// Stand-in for the built-in self-checks and benchmarks, which the native viewer reaches through
// its harness port (viewer/native_renderer/harness.hpp; start-up installs these): no benchmark
// runs, and the start of the requested self-check is recorded (seams::calls()) and does nothing.
#pragma once

namespace quovix::shell {
class App;
}

namespace quovix::seams::harness {

bool bench_enabled();
// Starts the self-check the environment asks for, if any.
void start_requested_test(shell::App& app);

} // namespace quovix::seams::harness
