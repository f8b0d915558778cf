// The graphics check: on a loaded model, the colour presentation changes the picture and nothing
// else, each graphics preset keeps the colour choice, sun time, surface zoom, camera and tools,
// the frame rate keeps to the motion cap while the scene changes, a still scene stops presenting,
// and a minimised window goes on loading without presenting and redraws once restored. It writes
// the captures and a JSON report beside QUOVIX_NATIVE_GRAPHICS_REPORT and logs the report.
#pragma once

#include "viewer/native_renderer/protocol.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::harness {

inline constexpr std::string_view GRAPHICS_REPORT_ENV = "QUOVIX_NATIVE_GRAPHICS_REPORT";
inline constexpr std::string_view COLOR_TEST_ONLY_ENV = "QUOVIX_NATIVE_COLOR_TEST_ONLY";
inline constexpr std::string_view GRAPHICS_LOG_PREFIX = "native graphics integration test: ";

using GpuMemoryReply = std::optional<native_renderer::GpuMemory>;

// The GPU memory request: the renderer's accounting, none when it keeps none, or why the
// request failed ("timed out waiting on channel").
std::expected<GpuMemoryReply, std::string> gpu_memory_request(std::chrono::milliseconds wait);

// A memory reply as the failure texts print it: "None" or "Some((allocated, reserved))".
std::string memory_text(const GpuMemoryReply& memory);
// Switching the colour treatment allocates nothing: both replies absent, or both present with
// the same allocated bytes.
bool same_allocation(const GpuMemoryReply& before, const GpuMemoryReply& after);
// The settings reply as JSON without its "colorPresentation".
nlohmann::json without_colour(nlohmann::json settings);
// "{preset}: FPS cap exceeded ({fps})" when the cap is on and the rate passes it by more than 2.
std::optional<std::string> fps_cap_failure(std::string_view preset, std::uint32_t motion_fps, double fps);
// One preset entry of the report.
nlohmann::json preset_entry(std::string_view preset, const nlohmann::json& settings, double fps,
                            double effects_mib, double light_mib, const nlohmann::json& resources,
                            const GpuMemoryReply& memory);

// The check proper: the report, or the first failure's text.
std::expected<nlohmann::json, std::string> graphics_check(shell::App& app);
// The thread body short of the ending: runs the check, writes the report when the path is set,
// logs "native graphics integration test: {report}" and gives the outcome.
std::expected<void, std::string> run_graphics_test(shell::App& app);

} // namespace quovix::harness
