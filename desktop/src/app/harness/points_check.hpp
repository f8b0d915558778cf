// The points check opens a laser scan and asks the renderer whether a picked point and the
// snapped point agree, tries each colour mode and graphics preset, opens an IFC model beside the
// scan, and then removes the scan to see its buffers freed on the CPU and the GPU. Pictures and a
// JSON report go beside QUOVIX_NATIVE_POINTS_REPORT.
#pragma once

#include "app/harness/graphics_check.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::harness {

inline constexpr std::string_view POINTS_REPORT_ENV = "QUOVIX_NATIVE_POINTS_REPORT";
inline constexpr std::string_view POINTS_PASSED = "native points GPU test passed";
inline constexpr std::string_view POINTS_FAILED = "native points GPU test failed: ";
// Each resident point takes this many bytes of GPU memory.
inline constexpr std::uint64_t POINT_BYTES = 20;

// The release test: when both memory reports are there and `points` (the mixed probe's count)
// is a non-negative integer n, the allocated bytes must have fallen by at least 20 × n.
std::optional<std::string> release_failure(const GpuMemoryReply& before, const GpuMemoryReply& after,
                                           const nlohmann::json& points);
// A memory reply as the report holds it: [allocated, reserved], or null.
nlohmann::json allocations_json(const GpuMemoryReply& memory);

std::expected<nlohmann::json, std::string> points_check(shell::App& app);
// The thread body short of the ending: the check, the report written when the path is set, the
// pass or failure line.
std::expected<void, std::string> run_points_test(shell::App& app);

} // namespace quovix::harness
