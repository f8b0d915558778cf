// The federation checks: three models side by side (one file twice, then another) are added,
// hidden, removed, re-added and replaced, and after each step the renderer's counters, its element
// table and the shared-state hub's model registry must agree. The renderer-level check runs first
// and hands over to the hub-level one.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quovix::shell {
class App;
}

namespace quovix::harness {

inline constexpr std::string_view FED_PATHS_ENV = "QUOVIX_NATIVE_RENDERER_FED_PATHS";
inline constexpr std::string_view FEDERATION_PASSED = "native renderer federation test passed";
inline constexpr std::string_view FEDERATION_HUB_PASSED =
    "native renderer federation hub test: add/remove/re-add/replace kept registry and renderer in step";
// Removing a member may leave this much of its GPU bytes in the count (alignment slack).
inline constexpr double GPU_BYTES_SLACK = 4096.0;

// The three paths A;A;C: split at ";", empty pieces dropped, no trimming; exactly three, the first
// two equal byte for byte.
std::expected<std::array<std::string, 3>, std::string> split_fed_paths(std::string_view text);
// Whether the GPU bytes counted after a removal are within the slack of the expected figure.
bool gpu_bytes_match(std::uint64_t counted, double expected);
// The "filter.groups" value isolating one global element id.
nlohmann::json isolation_group(std::int64_t global_id);

using FedResult = std::expected<void, std::string>;

// The renderer-level check; on its success it runs the hub-level check and gives its outcome.
FedResult run_federation_test(shell::App& app);
// The hub-level check over A and C, whose element counts are `a` and `c`.
FedResult run_federation_hub_test(shell::App& app, const std::string& a_path,
                                  const std::string& c_path, std::uint64_t a, std::uint64_t c);

} // namespace quovix::harness
