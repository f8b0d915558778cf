// The checks that click through the renderer's own input path and compare what it publishes: the
// pick check (picking, rays, measuring, hiding, isolating, the section plane, the orthographic
// view and Ctrl-click on the opened model) and the instance check (one instanced occurrence the
// renderer names, picked, hidden, shown and cut away). Both run on the check thread the start-up
// dispatch gives them and only wait for the model the run opens.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quovix::shell {
class App;
}
namespace quovix::native_renderer::layout {
struct Layout;
}

namespace quovix::harness {

using CheckStatus = std::expected<void, std::string>;

inline constexpr std::string_view PICK_NOT_COMPLETED = "native pick did not complete";
inline constexpr std::string_view PICK_REPORT_ENV = "QUOVIX_NATIVE_D27_PICK_REPORT";

// Until `picks` reaches `target`, looking at it before the clock, so a target already reached
// passes after the limit too.
CheckStatus wait_for_pick(std::uint64_t target, const std::atomic<std::uint64_t>& picks,
                          std::chrono::milliseconds limit = std::chrono::seconds(5));
CheckStatus wait_for_pick(std::uint64_t target);

// The centre of the layout's viewport in whole pixels: the left panel plus half of what the
// panels leave, the strips above plus half of what the strips leave.
std::array<std::uint32_t, 2> viewport_centre(const native_renderer::layout::Layout& layout);
// A probe position as a click's pixel: truncated toward zero, saturated at the int range, NaN 0.
int click_pixel(float v);

// The pick check's report: the outcome with the upload and residency figures of the run.
nlohmann::ordered_json pick_report(const CheckStatus& outcome);

CheckStatus run_pick_test(shell::App& app);
CheckStatus run_instance_test(shell::App& app);

} // namespace quovix::harness
