/*
 * Splits one point budget between the loaded scans and a new one, and has the renderer thin the
 * scans that exceed their share. choose_scan_stride gathers the footprints, memory readings and
 * declared size, and plan_scan_budget turns them into a plan by arithmetic alone. The thinning
 * request is sent and waited for before the plan goes back to the caller.
 */
#include "viewer/native_renderer/load/scan_budget.hpp"

#include "base/logging/logging.hpp"
#include "models/native_scan_cache/store.hpp"
#include "models/scan_native/native_stream.hpp"
#include "viewer/native_renderer/load/guard.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_residency/native_residency.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quovix::native_renderer::load {

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load::scan_budget";
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// The test subtracts from the maximum, so the check itself cannot wrap.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? U64_MAX : out;
}
// A non-negative double as u64, saturating.
std::uint64_t to_u64(double v) {
    // Written as a negation so that NaN gives 0, as negative values do.
    if (!(v > 0)) return 0;
    // The literal rounds to 2^64 as a double, so whatever passes this line is in range for the
    // cast.
    if (v >= 18446744073709551615.0) return U64_MAX;
    return static_cast<std::uint64_t>(v);
}
std::uint64_t scaled(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    if (c == 0) return 0;
    // The product is taken in 128 bits, since two large counts can overflow 64 before the division
    // brings them down.
    const unsigned __int128 v = static_cast<unsigned __int128>(a) * b / c;
    return v > U64_MAX ? U64_MAX : static_cast<std::uint64_t>(v);
}
std::string millions(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v) / 1e6);
    return buf;
}

} // namespace

ScanBudgetPlan plan_scan_budget(const ScanBudgetInputs& in) {
    ScanBudgetPlan plan;
    plan.kept = in.new_points;
    if (in.new_points == 0) return plan;

    std::uint64_t resident = 0, gpu_bytes = 0;
    for (const ModelFootprint& f : in.footprints) {
        resident = sat_add(resident, f.resident_points);
        gpu_bytes = sat_add(gpu_bytes, f.resident_bytes);
    }
    std::optional<std::uint64_t> budget;
    // The lowest limit wins; an empty budget means that none has applied yet.
    const auto limit = [&](std::uint64_t v) { budget = budget ? std::min(*budget, v) : v; };
    // Takes 85% of the bytes at 20 bytes a point: 1 GiB gives 45,634,027 points.
    if (in.residency_budget_bytes > 0)
        limit(std::min(sat_mul(in.residency_budget_bytes, 85) / 2000, MAX_BUDGET_POINTS));
    // Bytes the loaded scans already hold count as available, because those scans can be thinned.
    // With none loaded, 1000 MB free gives 44,564,480 points.
    if (in.vram) {
        const double free_mb =
            std::max(in.vram->budget_mb - in.vram->used_mb - in.vram_reserve_mb, 0.0);
        limit(sat_add(gpu_bytes, to_u64(free_mb * 1048576.0 * 0.85)) / 20);
    }
    // Resident points are credited at 48 bytes and the total is charged at 64 a point: 10M
    // resident and 1000 MB spare give (480,000,000 + 786,432,000) / 64 = 19,788,000 points.
    if (in.guard_on && in.free_mb) {
        const double spare = std::max(*in.free_mb - in.commit_reserve_mb, 0.0);
        limit(sat_add(sat_mul(resident, 48), to_u64(spare * 1048576.0 * 0.75)) / 64);
    }
    if (!budget) return plan;
    // The floor applies even when a limit came out as 0, so the divisions below work on a real
    // budget.
    const std::uint64_t b = std::max(*budget, MIN_BUDGET_POINTS);
    plan.budget = b;
    if (sat_add(resident, in.new_points) <= b) return plan;

    // Shares follow full sizes, not what an earlier thinning left. With a budget of 30M, a loaded
    // 40M scan and a new 20M one, full is 60M: the old scan's target is 20M and the new one gets
    // 10M, hence stride 2.
    std::uint64_t full = in.new_points;
    for (const ModelFootprint& f : in.footprints)
        full = sat_add(full, std::max(f.resident_points, f.declared_points));
    std::uint64_t kept = 0;
    for (const ModelFootprint& f : in.footprints) {
        const std::uint64_t target =
            std::max<std::uint64_t>(scaled(std::max(f.resident_points, f.declared_points), b, full), 1);
        // A scan up to 15% over its target is left alone and counted at its present size.
        if (f.resident_points > sat_mul(target, 115) / 100) {
            plan.rebalance.push_back({f.model, target});
            kept = sat_add(kept, target);
        } else {
            kept = sat_add(kept, f.resident_points);
        }
    }
    const std::uint64_t remaining = b > kept ? b - kept : 0;
    // The new scan gets its proportional share even if the others leave less, or all that remains
    // if that is more. The 1 keeps the division below valid.
    const std::uint64_t share =
        std::max({scaled(in.new_points, b, full), remaining, std::uint64_t{1}});
    // Rounded up so that the kept points do not exceed the share: 25 points with a share of 10
    // give stride 3 and 9 kept.
    plan.stride = std::max<std::uint64_t>((in.new_points + share - 1) / share, 1);
    plan.kept = (in.new_points + plan.stride - 1) / plan.stride;
    return plan;
}

std::string rebalance_message(const Decimation& done, std::uint64_t budget, std::string_view name,
                              std::uint64_t stride) {
    return "Rebalanced " + std::to_string(done.models_reduced) + " scan(s) (" +
           millions(done.points_before) + "M -> " + millions(done.points_after) +
           "M pts, budget " + millions(budget) + "M) to fit memory; loading " + std::string(name) +
           " at 1:" + std::to_string(stride) + "...";
}

std::string auto_budget_message(std::uint64_t budget, std::string_view name, std::uint64_t stride,
                                std::uint64_t kept, std::uint64_t new_points) {
    return "Auto memory budget (" + millions(budget) + "M max pts): loading " + std::string(name) +
           " at 1:" + std::to_string(stride) + " (" + millions(kept) + "M / " +
           millions(new_points) + "M pts)";
}

std::uint64_t declared_scan_points(const std::string& path) {
    if (const auto header = native_scan_cache::peek_header(path)) return header->declared_count;
    if (const auto reader = scan_native::open_native_reader(path)) return reader->total;
    return 0;
}

ScanBudgetPlan choose_scan_stride(const std::string& path, std::string_view name) {
    using namespace std::chrono_literals;
    ScanBudgetInputs in;
    // If the request fails or times out, the list stays empty and the plan is made as if no scan
    // were loaded.
    if (auto footprints = api::request<std::vector<ModelFootprint>>(
            [](ReplyTo<std::vector<ModelFootprint>> reply) {
                return RenderCommand{command::ModelFootprints{std::move(reply)}};
            },
            api::wait_limit(5000ms), "footprints timed out"))
        in.footprints = std::move(*footprints);
    const AttemptReadings readings = take_readings();
    const GuardPolicy policy = guard_policy();
    in.vram = readings.vram;
    in.free_mb = readings.free_mb;
    in.vram_reserve_mb = policy.vram_reserve_mb;
    in.commit_reserve_mb = policy.commit_reserve_mb;
    in.residency_budget_bytes = native_residency::residency_budget_bytes();
    in.guard_on = guard_enabled();
    // A size of 0 makes the plan come back at stride 1 with no budget.
    in.new_points = declared_scan_points(path);

    ScanBudgetPlan plan = plan_scan_budget(in);
    std::optional<std::string> message;
    if (!plan.rebalance.empty()) {
        auto done = api::request<Decimation>(
            [&](ReplyTo<Decimation> reply) {
                return RenderCommand{command::DecimateScans{plan.rebalance, std::move(reply)}};
            },
            api::wait_limit(60'000ms), "decimation timed out");
        // A failed or empty thinning only drops the message; the plan and its stride are returned
        // unchanged. The budget is set here, since rebalance is filled only after it.
        if (done && done->models_reduced > 0)
            message = rebalance_message(*done, *plan.budget, name, plan.stride);
    } else if (plan.stride > 1) {
        message = auto_budget_message(*plan.budget, name, plan.stride, plan.kept, in.new_points);
    }
    if (message) {
        logging::info(LOG_TARGET, "native scan auto-budget: " + *message);
        emit_load_status("loading", *message);
    }
    return plan;
}

} // namespace quovix::native_renderer::load
