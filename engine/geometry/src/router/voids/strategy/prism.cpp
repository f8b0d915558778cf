/*
 * Wraps the prism cut as a cascade step: it counts the cuts that succeed and turns their result
 * into an outcome, either finished or with cutters left for later steps.
 */
#include "router/voids/strategy/prism.hpp"

#include <atomic>
#include <utility>

#include "program/execute.hpp"
#include "router/voids/prism_cut/driver.hpp"

namespace tessik::geometry::router::voids::strategy::prism {

namespace {
// Shared by all threads; relaxed ordering is enough because no other data is published through the
// counter.
std::atomic<std::uint64_t> cuts{0};
} // namespace

std::uint64_t cuts_made() {
    return cuts.load(std::memory_order_relaxed);
}

StrategyOutcome try_cut(program::execute::Execution& execution, const Mesh& host,
                        const VoidContext& context, std::uint32_t host_id) {
    if (!prism_cut::enabled()) return NotApplicable{};
    // The box and triangle count describe the host before the cut.
    const std::array<float, 6> box = host_box(host);
    const std::uint64_t before = host.indices.size() / 3;
    std::optional<prism_cut::PrismCutResult> cut =
        prism_cut::try_prism_cut(execution, host, context);
    if (!cut) return NotApplicable{};
    cuts.fetch_add(1, std::memory_order_relaxed);
    // A partial cut counts in `cuts` but returns ahead of the host cut record, which is reserved
    // for a finished host.
    if (cut->rest) return Continue{std::move(*cut->rest), std::move(cut->mesh)};
    std::uint64_t boxes = 0;
    for (const CutterKind& cutter : context.merged_cutters)
        if (std::holds_alternative<BoxCutter>(cutter.value)) ++boxes;
    execution.record_host_cut_effect(
        host_id, before, cut->mesh.indices.size() / 3, boxes,
        diagnostics::HostBbox{{box[0], box[1], box[2]}, {box[3], box[4], box[5]}});
    return Finished{std::move(cut->mesh)};
}

} // namespace tessik::geometry::router::voids::strategy::prism
