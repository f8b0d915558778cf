// The point budget of a new point cloud: the limits that make it, the floor, the stride of the
// new scan, which loaded scans are thinned, and the two messages.
#include "viewer/native_renderer/load/scan_budget.hpp"

#include <gtest/gtest.h>

namespace quovix::native_renderer::load {
namespace {

ScanBudgetInputs residency_only(std::uint64_t bytes, std::uint64_t new_points) {
    ScanBudgetInputs in;
    in.residency_budget_bytes = bytes;
    in.new_points = new_points;
    in.guard_on = false;
    return in;
}
// A residency budget that gives exactly `points` (points × 2000 / 85 bytes, rounded up).
std::uint64_t bytes_for(std::uint64_t points) { return (points * 2000 + 84) / 85; }

TEST(ScanBudget, LimitsMakeTheBudget) {
    struct Case {
        const char* name;
        ScanBudgetInputs in;
        std::optional<std::uint64_t> budget;
    };
    ScanBudgetInputs vram = residency_only(0, 1);
    vram.vram = VramInfo{8192, 1000, 400, };
    vram.vram_reserve_mb = 100;
    vram.footprints = {{1, 10, 10, 2000}};
    ScanBudgetInputs system = residency_only(0, 1);
    system.guard_on = true;
    system.free_mb = 4096 + 64;
    system.commit_reserve_mb = 4096;
    system.footprints = {{1, 1'000'000, 1'000'000, 0}};
    ScanBudgetInputs guard_off = system;
    guard_off.guard_on = false;
    ScanBudgetInputs both = residency_only(1ull << 31, 1);
    both.vram = VramInfo{4096, 300, 0};
    const std::vector<Case> cases{
        {"2 GiB residency, guard off", residency_only(1ull << 31, 1), 91'268'055},
        {"residency capped at 120 M", residency_only(1ull << 40, 1), 120'000'000},
        {"video memory", vram, (2000 + std::uint64_t(500.0 * 1048576 * 0.85)) / 20},
        {"system memory", system, (48'000'000 + std::uint64_t(64.0 * 1048576 * 0.75)) / 64},
        {"nothing applies without the guard", guard_off, std::nullopt},
        {"the smallest limit wins", both, std::uint64_t(300.0 * 1048576 * 0.85) / 20},
        {"raised to 250,000", residency_only(1 << 20, 1), MIN_BUDGET_POINTS},
        {"nothing without a size", residency_only(1ull << 31, 0), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(plan_scan_budget(c.in).budget, c.budget) << c.name;
}

TEST(ScanBudget, AScanTooLargeForTheBudgetLoadsAtAStride) {
    const ScanBudgetPlan plan = plan_scan_budget(residency_only(bytes_for(20'000'000), 50'000'000));
    ASSERT_EQ(plan.budget, 20'000'000u);
    EXPECT_TRUE(plan.rebalance.empty());
    EXPECT_EQ(plan.stride, 3u);
    EXPECT_EQ(plan.kept, 16'666'667u);
    EXPECT_EQ(auto_budget_message(*plan.budget, "site.laz", plan.stride, plan.kept, 50'000'000),
              "Auto memory budget (20.0M max pts): loading site.laz at 1:3 (16.7M / 50.0M pts)");

    // A scene that fits loads at full resolution.
    const ScanBudgetPlan fits = plan_scan_budget(residency_only(bytes_for(20'000'000), 20'000'000));
    EXPECT_EQ(fits.stride, 1u);
    EXPECT_EQ(fits.kept, 20'000'000u);
}

TEST(ScanBudget, LoadedScansAreThinnedOnlyBeyondFifteenPercentOverTheirShare) {
    struct Case {
        std::uint64_t resident;
        bool thinned;
    };
    // Budget 20 M and a new scan as large as the loaded one: each one's share is 10 M.
    for (const Case c : {Case{11'400'000, false}, Case{11'600'000, true}}) {
        ScanBudgetInputs in = residency_only(bytes_for(20'000'000), c.resident);
        in.footprints = {{9, c.resident, c.resident, c.resident * 20}};
        const ScanBudgetPlan plan = plan_scan_budget(in);
        ASSERT_EQ(plan.budget, 20'000'000u);
        EXPECT_EQ(!plan.rebalance.empty(), c.thinned) << c.resident;
        if (c.thinned) {
            EXPECT_EQ(plan.rebalance, (std::vector<ScanTarget>{{9, 10'000'000}}));
            EXPECT_EQ(plan.stride, 2u); // 11.6 M into the 10 M left
        } else {
            EXPECT_EQ(plan.stride, 2u); // 11.4 M into max(10 M, 8.6 M left)
        }
    }
    EXPECT_EQ(rebalance_message({23'200'000, 10'000'000, 1}, 20'000'000, "b.laz", 2),
              "Rebalanced 1 scan(s) (23.2M -> 10.0M pts, budget 20.0M) to fit memory; loading "
              "b.laz at 1:2...");
}

TEST(ScanBudget, TheLargerOfResidentAndDeclaredSharesTheBudget) {
    // A scan thinned earlier still counts with its declared size: 30 M of the full 40 M give it
    // a share of 15 M, which its 15 M resident fit; by resident points alone (25 M in all) its
    // share would be 12 M and it would be thinned.
    ScanBudgetInputs in = residency_only(bytes_for(20'000'000), 10'000'000);
    in.footprints = {{3, 15'000'000, 30'000'000, 0}};
    const ScanBudgetPlan plan = plan_scan_budget(in);
    EXPECT_TRUE(plan.rebalance.empty());
    EXPECT_EQ(plan.stride, 2u); // 10 M into a share of 5 M
    EXPECT_EQ(plan.kept, 5'000'000u);
}

} // namespace
} // namespace quovix::native_renderer::load
