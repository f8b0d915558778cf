// The clash commands: prepare a session from the loaded models, run rules on it, release it, and
// answer element boxes and element triangles without a session. Replies are binary ("QCLP",
// "QCLR", "QCLB", "QCLG"); every body runs on the blocking pool, because gathering geometry may
// mesh a model again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::shell {
class App;
}

namespace quovix::clash {

inline constexpr std::string_view TRIANGLES_NEED_INCLUDE =
    "native_clash_element_triangles requires a non-empty `include`";

struct ClashModelInput;

// The engine's parallel-for (the same type as tessik::clash::ParallelFor, spelled here so that
// this header does not need the engine's).
using ParallelFor =
    std::function<void(std::size_t n, const std::function<void(std::size_t)>& body)>;

// The command bodies' work, callable from tests. Paths the user did not open are refused with
// the path registry's text.
std::expected<std::vector<std::uint8_t>, std::string>
prepare(shell::App& app, const std::vector<std::string>& model_json);
struct RuleArgs {
    std::uint32_t session_id = 0;
    std::vector<std::uint32_t> group_a;
    std::vector<std::uint32_t> group_b;
    std::uint8_t mode = 0;
    double tolerance = 0;
    double clearance = 0;
    bool report_touch = false;
};
// `parallel_for` empty: the engine's worker pool.
std::expected<std::vector<std::uint8_t>, std::string>
run_rule(const RuleArgs& args, const ParallelFor& parallel_for = {});
void release(std::uint32_t session_id);
std::expected<std::vector<std::uint8_t>, std::string>
bounds(shell::App& app, const std::vector<std::string>& model_json);
std::expected<std::vector<std::uint8_t>, std::string>
element_triangles(shell::App& app, const std::string& model_json);

void register_commands(ipc::Dispatcher& dispatcher, shell::App& app);

} // namespace quovix::clash
