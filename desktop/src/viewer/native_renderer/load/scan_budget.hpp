// How many points a new point cloud may bring. The scene gets one point budget, bounded by what
// the GPU may keep resident and by the video and system memory still free; a scan that does not
// fit beside the others thins them to their share and itself loads at a stride (one point in
// every `stride`). Point-cloud jobs run this under
// SCAN_LOAD_LOCK, before their admission.
#pragma once

#include "viewer/native_renderer/load/memory.hpp"
#include "viewer/native_renderer/protocol.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::load {

inline constexpr std::uint64_t MAX_BUDGET_POINTS = 120'000'000;
inline constexpr std::uint64_t MIN_BUDGET_POINTS = 250'000;

struct ScanBudgetInputs {
    std::vector<ModelFootprint> footprints; // the point clouds loaded now
    std::uint64_t new_points = 0;           // 0: size unknown, no budget
    std::uint64_t residency_budget_bytes = 0; // 0: residency off
    std::optional<VramInfo> vram;
    double vram_reserve_mb = 0;
    double commit_reserve_mb = 0;
    std::optional<double> free_mb; // availCommit, else availPhys
    bool guard_on = true;
};

struct ScanBudgetPlan {
    std::uint64_t stride = 1;
    std::uint64_t kept = 0;              // ceil(new / stride)
    std::optional<std::uint64_t> budget; // none when no limit applies
    std::vector<ScanTarget> rebalance;   // scans to thin, with their targets
};

ScanBudgetPlan plan_scan_budget(const ScanBudgetInputs& in);

std::string rebalance_message(const Decimation& done, std::uint64_t budget,
                              std::string_view name, std::uint64_t stride);
std::string auto_budget_message(std::uint64_t budget, std::string_view name,
                                std::uint64_t stride, std::uint64_t kept,
                                std::uint64_t new_points);

// The new scan's point count: a valid replay file's header, else the reader's plan, else 0.
std::uint64_t declared_scan_points(const std::string& path);

// The job's step: footprints asked of the renderer (5 s), the readings, the plan, the thinning
// asked for (60 s) and its message, logged "native scan auto-budget: {}" and shown as status.
ScanBudgetPlan choose_scan_stride(const std::string& path, std::string_view name);

} // namespace quovix::native_renderer::load
