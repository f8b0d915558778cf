/*
 * Control runs from rebuild_closed_input, which picks the mesh to measure against, to
 * rebuild_from_source, which splits plans through split_plan, emits a candidate and tests it. If
 * the input itself is refused for a degenerate triangle, prepare supplies a replacement set of
 * buckets, plans and summary made from a thinned copy. Plans refer to buckets by position in key
 * order, so a plan list must stay paired with the bucket map it was built from. Every failed check
 * ends in an empty result, which leaves the working mesh standing.
 */
#include "csg/consolidate/recovery.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csg/consolidate/invariant.hpp"
#include "csg/consolidate/plane_merge.hpp"
#include "csg/consolidate/preservation.hpp"

namespace tessik::geometry::csg::consolidate::recovery {

namespace {

using exact_topology::kernel_grid::analyze;
using exact_topology::kernel_grid::GridRefusal;

constexpr double THIN = 0x1p-16;
constexpr std::uint8_t DROP_ONLY = 0;

// The records of each bucket by its number in key order.
std::vector<const std::vector<PlaneTri>*> numbered(const BucketMap& buckets) {
    // The pointers reach into the map, so it must outlive them unchanged. Empty buckets take a
    // slot too, because plan numbers count them.
    std::vector<const std::vector<PlaneTri>*> out;
    out.reserve(buckets.size());
    for (const auto& [key, records] : buckets) out.push_back(&records);
    return out;
}

enum class Split { Kept, Replaced, Broken };

// The plans replacing one plan with retry geometry, or `Kept` (the plan reset in place) when its
// groups are not all exactly coplanar, or `Broken` when the plan data contradict the bucket.
Split split_plan(conform::PlanBucket& plan, const std::vector<PlaneTri>& records,
                 std::uint32_t& fresh, double unit_scale, std::vector<conform::PlanBucket>& out) {
    // Moving from an optional leaves it engaged, so the reset is what makes the plan stop
    // reporting retry geometry.
    plan::RetryGeometry retry = std::move(*plan.retry);
    plan.retry.reset();
    const auto groups = plan::disjoint::separated_groups(retry.subject, retry.clip);
    if (!groups) {
        plan.reset_for_retry();
        return Split::Kept;
    }
    // Group entries are ring numbers that serve here as record numbers. Groups are sorted, so this
    // tests only the smallest entry; append_groups checks the rest.
    for (const auto& group : *groups)
        if (!invariant(!group.empty(), "an empty group of a separated bucket") ||
            !invariant(group.front() < records.size(), "a group starts outside its bucket"))
            return Split::Broken;
    const std::vector<bool> certified = plan::certified_groups(records, *groups);
    // All or nothing: a single group that is not exactly coplanar keeps the whole bucket united.
    if (!std::ranges::all_of(certified, [](bool c) { return c; })) {
        plan.reset_for_retry();
        return Split::Kept;
    }
    for (const auto& group : *groups) {
        std::optional<std::vector<PlaneTri>> members = plan::append_groups(records, group);
        if (!invariant(members.has_value(), "a group names a triangle outside its bucket"))
            return Split::Broken;
        // The group holding record 0 inherits the bucket's number and the others draw new ones.
        // With plans numbered 0, 2 and 5, fresh starts at 6, so splitting bucket 2 into three
        // groups gives 2, 6 and 7.
        const std::uint32_t index = group.front() == 0 ? plan.bucket_index : fresh++;
        // The noise test keeps measuring against the area carried in the retry geometry. If that
        // is 10000, a ring of area 0.5 lies under the 1e-4 share of 1 and goes on to the sliver
        // test; measured against its own area it would be kept at once.
        out.push_back(
            plan::plan_one(*members, false, index, true, unit_scale, retry.reference_area));
    }
    return Split::Replaced;
}

} // namespace

// Consumes the plans: they are moved out one by one, so after an early return the caller must not
// use planned again.
std::optional<Outcome> rebuild_from_source(const Mesh& working, const BucketMap& buckets,
                                           plans::Planned& planned,
                                           const exact_topology::kernel_grid::GridSolid& reference,
                                           const supported_cells::Supported& supported,
                                           double unit_scale) {
    // One counter serves all buckets, so numbers handed out for one split are not repeated in the
    // next.
    std::uint32_t fresh = 1;
    for (const conform::PlanBucket& p : planned.plans) fresh = std::max(fresh, p.bucket_index + 1);
    const auto records = numbered(buckets);

    // Replacements go where the split plan stood, so the order of the original buckets survives
    // even though new numbers appear out of sequence.
    std::vector<conform::PlanBucket> next;
    next.reserve(planned.plans.size());
    bool split = false;
    for (conform::PlanBucket& plan : planned.plans) {
        if (!plan.retry) {
            plan.reset_for_retry();
            next.push_back(std::move(plan));
            continue;
        }
        if (!invariant(plan.bucket_index < records.size(), "a plan names a bucket past the map"))
            return std::nullopt;
        std::vector<conform::PlanBucket> parts;
        switch (split_plan(plan, *records[plan.bucket_index], fresh, unit_scale, parts)) {
        case Split::Broken:
            return std::nullopt;
        case Split::Kept:
            next.push_back(std::move(plan));
            break;
        case Split::Replaced:
            for (conform::PlanBucket& part : parts) next.push_back(std::move(part));
            split = true;
            break;
        }
    }
    planned.plans = std::move(next);
    // Without a split there is no new geometry to judge, so nothing is emitted.
    if (!split) return std::nullopt;

    std::optional<Mesh> candidate = candidates::emit(planned, buckets, supported);
    if (!candidate) return std::nullopt;
    const auto summary = analyze(*candidate, true);
    if (summary && *summary == reference && preservation::public_weld_closed(*candidate) &&
        !preservation::signed_boundary_worse(*candidate, working) &&
        !supported_cells::has_uncertified_needle(*candidate, supported))
        return Outcome{std::move(*candidate), 1};
    return std::nullopt;
}

std::optional<Outcome> rebuild_closed_input(const Mesh& input, const Mesh& working,
                                            const BucketMap& buckets, plans::Planned planned,
                                            const supported_cells::Supported& supported,
                                            double unit_scale, const Mesh* prism_source) {
    // Cheapest test first: without retry geometry no plan can be split, and the grid analyses are
    // spared.
    if (std::ranges::none_of(planned.plans,
                             [](const conform::PlanBucket& p) { return p.retry.has_value(); }))
        return std::nullopt;
    if (analyze(working, false)) return std::nullopt;
    const auto reference = analyze(input, true);
    if (reference)
        return rebuild_from_source(working, buckets, planned, *reference, supported, unit_scale);
    // Other refusals of the input end the recovery, since dropping thin triangles answers only
    // this one. The parameter shares its name with the namespace, but lookup before :: ignores
    // variables, so the call below still finds the function.
    if (reference.error() == GridRefusal::DegenerateTriangle && prism_source != nullptr) {
        if (std::optional<prism_source::Prepared> prepared =
                prism_source::prepare(input, *prism_source, buckets, supported, unit_scale))
            return rebuild_from_source(working, prepared->buckets, prepared->planned,
                                       prepared->summary, supported, unit_scale);
    }
    return std::nullopt;
}

} // namespace tessik::geometry::csg::consolidate::recovery

namespace tessik::geometry::csg::consolidate::recovery::prism_source {

namespace {

using KeyCounts =
    std::unordered_map<supported_cells::TriangleKey, int, supported_cells::TriangleKeyHash>;

// Counts rather than a plain set, so a triangle present twice in one bucket and once in the other
// makes them differ, while record order does not matter.
KeyCounts triangle_keys(const std::vector<PlaneTri>& records) {
    KeyCounts out;
    for (const PlaneTri& r : records) ++out[supported_cells::triangle_key(r)];
    return out;
}

} // namespace

std::optional<Prepared> prepare(const Mesh& input, const Mesh& prism, const BucketMap& buckets,
                                const supported_cells::Supported& supported, double unit_scale) {
    if (input.plane_tags || prism.needs_degenerate_cleanup()) return std::nullopt;
    Mesh copy = input;
    copy.drop_thin_triangles_inner(DROP_ONLY, THIN);
    // Equal counts mean the copy lost nothing and would offer no better reference than the input.
    if (copy.triangle_count() == input.triangle_count()) return std::nullopt;
    const auto summary = exact_topology::kernel_grid::analyze(copy, true);
    if (!summary) return std::nullopt;
    BucketMap fresh = buckets::build(copy);
    const PlaneKeySet merged = plane_merge::merge_rounding_split_buckets(fresh);
    // The supported data was derived from the caller's buckets but is reused with the new ones,
    // which holds only while each supported plane has the same triangles in both maps.
    for (const PlaneKey& key : supported.supported_planes) {
        const auto old_bucket = buckets.find(key);
        const auto new_bucket = fresh.find(key);
        if (old_bucket == buckets.end() || new_bucket == fresh.end()) return std::nullopt;
        if (triangle_keys(old_bucket->second) != triangle_keys(new_bucket->second))
            return std::nullopt;
    }
    plans::Planned planned = plans::build(fresh, merged, supported, unit_scale);
    // The new map travels with its plans because their numbers index it, not the caller's map. It
    // is moved only after the plans have been built from it.
    return Prepared{*summary, std::move(planned), std::move(fresh)};
}

} // namespace tessik::geometry::csg::consolidate::recovery::prism_source
