/*
 * Holds a set of elements and tests groups of them for clashes. ingest replaces the set; a rule
 * run then filters the groups to existing rows, finds candidate pairs through a box tree, builds
 * the meshes those pairs need and tests each pair. Built meshes stay with their elements, so later
 * runs reuse them until the next ingest. Building comes before the pair sweep because the sweep
 * may run in parallel.
 */
#include <tessik/clash/narrow.hpp>
#include <tessik/clash/session.hpp>

#include <unordered_set>

namespace tessik::clash {
namespace {

Aabb grown(Aabb b, double m) {
    for (int i = 0; i < 3; ++i) {
        b.min[i] -= m;
        b.max[i] += m;
    }
    return b;
}

// Rows at or past n are dropped, since later code indexes boxes and elements without a check.
// Order and duplicates are kept.
std::vector<std::uint32_t> rows_below(std::span<const std::uint32_t> group, std::size_t n) {
    std::vector<std::uint32_t> out;
    out.reserve(group.size());
    for (auto r : group)
        if (r < n) out.push_back(r);
    return out;
}

} // namespace

void ClashSession::ingest(std::span<const float> positions,
                          std::span<const std::uint32_t> vertex_ranges,
                          std::span<const std::uint32_t> indices,
                          std::span<const std::uint32_t> index_ranges,
                          std::span<const float> bounds) {
    // Clearing first also discards the cached meshes; resize alone would leave old meshes in the
    // rows that remain.
    elements_.clear();
    const std::size_t n = vertex_ranges.size() / 2;
    elements_.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        Element& e = elements_[j];
        // A row whose ranges are missing or out of bounds keeps its place with an empty mesh, so
        // the rows after it keep their numbers.
        if (!(2 * j + 1 < index_ranges.size()) || !(6 * j + 5 < bounds.size())) continue;
        // The 64-bit type keeps the sums below from wrapping: start 4294967295 with count 2 is
        // compared as 4294967297, where 32 bits would give 1.
        const std::uint64_t vs = vertex_ranges[2 * j], vc = vertex_ranges[2 * j + 1];
        const std::uint64_t is = index_ranges[2 * j], ic = index_ranges[2 * j + 1];
        if (vs + vc > positions.size() || is + ic > indices.size()) continue;
        e.positions.assign(positions.begin() + std::ptrdiff_t(vs),
                           positions.begin() + std::ptrdiff_t(vs + vc));
        e.indices.assign(indices.begin() + std::ptrdiff_t(is),
                         indices.begin() + std::ptrdiff_t(is + ic));
        for (int a = 0; a < 3; ++a) {
            e.box.min[a] = bounds[6 * j + std::size_t(a)];
            e.box.max[a] = bounds[6 * j + 3 + std::size_t(a)];
        }
    }
}

std::vector<std::pair<std::uint32_t, std::uint32_t>>
candidate_pairs(const std::vector<Aabb>& boxes, std::span<const std::uint32_t> group_a,
                const std::vector<std::uint32_t>* group_b, double margin) {
    std::vector<std::pair<std::uint32_t, Aabb>> items;
    items.reserve(group_a.size());
    // The tree stores positions within group_a, not row numbers, so hits can be compared with i
    // below and must be mapped back through group_a.
    for (std::uint32_t k = 0; k < group_a.size(); ++k) items.emplace_back(k, boxes[group_a[k]]);
    const Bvh tree = Bvh::build(items);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    std::vector<std::uint32_t> hits;
    if (!group_b) {
        for (std::uint32_t i = 0; i < group_a.size(); ++i) {
            hits.clear();
            // Only the query box grows, and by the full margin: with 0.5, boxes spanning 0 to 1
            // and 1.4 to 2 on an axis still meet there.
            tree.query(grown(boxes[group_a[i]], margin), hits);
            // k > i takes a pair of positions from its earlier side only, and comparing the rows
            // stops a row listed twice from pairing with itself.
            for (auto k : hits)
                if (k > i && group_a[k] != group_a[i]) pairs.emplace_back(group_a[i], group_a[k]);
        }
        return pairs;
    }
    std::unordered_set<std::uint64_t> seen;
    for (auto b : *group_b) {
        hits.clear();
        tree.query(grown(boxes[b], margin), hits);
        for (auto k : hits) {
            const std::uint32_t a = group_a[k];
            if (a == b) continue;
            // The key ignores order, so a row pair reachable from both groups is kept once: (3, 7)
            // and (7, 3) both become 3 << 32 | 7.
            const std::uint64_t key = (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
            if (seen.insert(key).second) pairs.emplace_back(a, b);
        }
    }
    return pairs;
}

RuleResult
ClashSession::run_rule_with_depth_floors(std::span<const std::uint32_t> group_a,
                                         const std::optional<std::vector<std::uint32_t>>& group_b,
                                         double tolerance, double clearance, std::uint8_t mode,
                                         bool report_touch, const ParallelFor& parallel_for) {
    RuleResult out;
    const std::size_t n = elements_.size();
    const auto a_rows = rows_below(group_a, n);
    // Absent and empty differ: without a second group, group_a is tested against itself, while a
    // second group left empty by the filter yields no pairs.
    std::optional<std::vector<std::uint32_t>> b_rows;
    if (group_b) b_rows = rows_below(*group_b, n);
    if (a_rows.empty()) return out;
    // Any mode value other than clearance runs as hard.
    const std::uint8_t run_mode = mode == kModeClearance ? kModeClearance : kModeHard;

    std::vector<Aabb> boxes(n);
    for (std::size_t r = 0; r < n; ++r) boxes[r] = elements_[r].box;
    const auto pairs = candidate_pairs(boxes, a_rows, b_rows ? &*b_rows : nullptr,
                                       margin_of(run_mode, tolerance, clearance));
    if (pairs.empty()) return out;

    // parallel_for has to finish every call before it returns, because the bodies capture locals
    // by reference and the next step reads what they wrote.
    auto run = [&](std::size_t count, const std::function<void(std::size_t)>& body) {
        if (parallel_for)
            parallel_for(count, body);
        else
            for (std::size_t i = 0; i < count; ++i) body(i);
    };

    // Every mesh and box shape a pair test needs is built here, each by one task for its own row,
    // so the sweep below only reads shared state.
    std::vector<std::uint8_t> needed(n, 0);
    for (const auto& [a, b] : pairs) needed[a] = needed[b] = 1;
    std::vector<std::uint32_t> to_build;
    for (std::uint32_t r = 0; r < n; ++r)
        if (needed[r] && !elements_[r].mesh) to_build.push_back(r);
    run(to_build.size(), [&](std::size_t i) {
        Element& e = elements_[to_build[i]];
        e.mesh = std::make_unique<TriMesh>(e.positions, e.indices);
        (void)e.mesh->obb();
    });
    // obb() fills a cache on its first call although it is const, so that call has to happen
    // before the sweep shares the mesh between tasks. Repeated calls return at once.
    for (std::uint32_t r = 0; r < n; ++r)
        if (needed[r]) (void)elements_[r].mesh->obb();

    // One slot per candidate, compacted in candidate order: a parallel run equals the serial one.
    std::vector<std::optional<PairResult>> slots(pairs.size());
    run(pairs.size(), [&](std::size_t i) {
        const auto [a, b] = pairs[i];
        const Element& ea = elements_[a];
        const Element& eb = elements_[b];
        // test_pair is given no row numbers, so they are filled in afterwards.
        slots[i] = test_pair(ea.box, *ea.mesh, eb.box, *eb.mesh, run_mode, tolerance, clearance,
                             report_touch);
        if (slots[i]) {
            slots[i]->record.a = a;
            slots[i]->record.b = b;
        }
    });
    for (auto& s : slots) {
        if (!s) continue;
        // Both vectors grow together, so depth_floors[i] belongs to records[i].
        out.records.push_back(s->record);
        out.depth_floors.push_back(s->depth_floor);
    }
    return out;
}

std::vector<ClashRecord>
ClashSession::run_rule(std::span<const std::uint32_t> group_a,
                       const std::optional<std::vector<std::uint32_t>>& group_b, double tolerance,
                       double clearance, std::uint8_t mode, bool report_touch,
                       const ParallelFor& parallel_for) {
    return run_rule_with_depth_floors(group_a, group_b, tolerance, clearance, mode, report_touch,
                                      parallel_for)
        .records;
}

} // namespace tessik::clash
