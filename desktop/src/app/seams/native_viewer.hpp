// What the native viewer's start and window events call in modules not built yet, or reached
// through the load pipeline's wiring: the built-in self-checks and benchmarks (harness) and the
// federation open of the load pipeline. Each records its call (seams::calls()). The harness is a
// stand-in that does nothing and answers that no benchmark runs. The federation open goes to the
// load pipeline once its wiring installed it (set_federation_open,
// native_renderer/load/wiring.hpp), else it succeeds without opening anything.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace quovix::shell {
class App;
}

namespace quovix::seams {

namespace harness {
bool bench_enabled();
// Starts the self-check the environment asks for, if any.
void start_requested_test(shell::App& app);
} // namespace harness

namespace native_renderer::load {
// Opens a federation setup file in the native viewer. Recorded as the path.
std::expected<void, std::string> open_federation(shell::App& app, const std::string& path);
// The pipeline's federation open (empty: the stand-in's success).
void set_federation_open(std::function<std::expected<void, std::string>(const std::string&)> open);
} // namespace native_renderer::load

} // namespace quovix::seams
