#include "csg/consolidate/plans.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <unordered_map>

#include "bool2d/overlay.hpp"
#include "input_memo.hpp"
#include "kernel/adaptive.hpp"
#include "math/saturating.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::csg::consolidate::plan {

using ring_ops::Point2d;

namespace {

using ring_ops::Point2d;
using ring_ops::Ring;

bool on_plane(const PlaneTri& reference, const Point3d& v) {
    return kernel::adaptive::orient3d(reference.p0, reference.p1, reference.p2, v) == 0.0;
}

bool group_on_plane(const PlaneTri& reference, std::span<const PlaneTri* const> members) {
    for (const PlaneTri* r : members)
        for (const Point3d* v : {&r->p0, &r->p1, &r->p2})
            if (!on_plane(reference, *v)) return false;
    return true;
}

Ring from_vec2(const bool2d::Ring& ring) {
    Ring out;
    out.reserve(ring.size());
    for (const Vec2d& p : ring) out.push_back({p.x, p.y});
    return out;
}

// The rings' directed edges with every pair of opposite edges between the same two points
// removed, chained into closed loops. Such a pair adds nothing to the winding number anywhere,
// so the loops have the same non-zero union as the rings, but the clipping library no longer
// sees the shared edges of a bucket's slivers: with them its output bookkeeping grows with the
// cube of the triangle count.
std::vector<bool2d::Ring> boundary_loops(std::span<const Ring> subject,
                                         std::span<const Ring> clip) {
    // Points numbered by first use; the table is only looked up.
    FlatMap<std::array<std::uint64_t, 2>, std::uint32_t, MultiplyHash> ids;
    std::vector<Point2d> points;
    auto id_of = [&](const Point2d& p) {
        bool fresh = false;
        std::uint32_t& id = ids.find_or_insert(
            {std::bit_cast<std::uint64_t>(p[0] + 0.0), std::bit_cast<std::uint64_t>(p[1] + 0.0)},
            fresh);
        if (fresh) {
            id = static_cast<std::uint32_t>(points.size());
            points.push_back(p);
        }
        return id;
    };
    // Directed edge (from, to) -> how many more times it runs that way than back.
    std::unordered_map<std::uint64_t, std::int64_t> net;
    auto edge = [](std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; };
    for (const std::span<const Ring> rings : {subject, clip})
        for (const Ring& ring : rings)
            for (std::size_t i = 0; i < ring.size(); ++i) {
                const std::uint32_t a = id_of(ring[i]), b = id_of(ring[(i + 1) % ring.size()]);
                if (a == b) continue;
                const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
                net[edge(lo, hi)] += a < b ? 1 : -1;
            }
    // Outgoing edges per point, each remaining use once.
    std::vector<std::vector<std::uint32_t>> out(points.size());
    for (const auto& [key, count] : net) {
        const auto lo = static_cast<std::uint32_t>(key >> 32);
        const auto hi = static_cast<std::uint32_t>(key & 0xffffffffu);
        for (std::int64_t k = 0; k < std::abs(count); ++k) {
            if (count > 0)
                out[lo].push_back(hi);
            else
                out[hi].push_back(lo);
        }
    }
    // Every point has as many uses in as out, so each walk returns to its start.
    std::vector<bool2d::Ring> loops;
    for (std::uint32_t start = 0; start < points.size(); ++start)
        while (!out[start].empty()) {
            bool2d::Ring loop;
            std::uint32_t at = start;
            do {
                loop.push_back({points[at][0], points[at][1]});
                const std::uint32_t next = out[at].back();
                out[at].pop_back();
                at = next;
            } while (at != start && !out[at].empty());
            loops.push_back(std::move(loop));
        }
    return loops;
}

} // namespace

bool coplanar_with_first(std::span<const PlaneTri> records) {
    if (records.empty()) return true;
    for (std::size_t k = 1; k < records.size(); ++k)
        for (const Point3d* v : {&records[k].p0, &records[k].p1, &records[k].p2})
            if (!on_plane(records.front(), *v)) return false;
    return true;
}

std::vector<bool> certified_groups(std::span<const PlaneTri> records,
                                   std::span<const std::vector<std::size_t>> groups) {
    std::vector<bool> out;
    out.reserve(groups.size());
    std::vector<const PlaneTri*> members;
    for (const auto& group : groups) {
        members.clear();
        bool in_range = !group.empty();
        for (std::size_t index : group) {
            if (index >= records.size()) {
                in_range = false;
                break;
            }
            members.push_back(&records[index]);
        }
        assert(in_range && "a group names a triangle outside its bucket");
        out.push_back(in_range && group_on_plane(*members.front(), members));
    }
    return out;
}

std::optional<std::vector<PlaneTri>> append_groups(std::span<const PlaneTri> records,
                                                   std::span<const std::size_t> group) {
    std::vector<PlaneTri> out;
    out.reserve(group.size());
    for (std::size_t index : group) {
        assert(index < records.size() && "a group names a triangle outside its bucket");
        if (index >= records.size()) return std::nullopt;
        out.push_back(records[index]);
    }
    return out;
}

conform::PlanBucket plan_one(std::span<const PlaneTri> records, bool use_tag,
                             std::uint32_t bucket_index, bool retry, double unit_scale,
                             double reference_area) {
    conform::PlanBucket plan;
    const PlaneTri& first = records.front();
    const auto& tag = first.plane_tag;
    plan.set_frame(use_tag && tag ? Point3d{(*tag)[0], (*tag)[1], (*tag)[2]} : first.normal,
                   first.p0);
    plan.bucket_index = bucket_index;
    auto all_raw = [&] {
        for (const PlaneTri& r : records) plan.raw.push_back({r.p0, r.p1, r.p2});
    };
    if (records.size() == 1 && !retry) {
        all_raw();
        return plan;
    }
    std::vector<Ring> subject;
    std::vector<Ring> clip;
    clip.reserve(records.size() - 1);
    double area = 0.0;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const PlaneTri& r = records[k];
        const Point2d q0 = plan.project(r.p0), q1 = plan.project(r.p1), q2 = plan.project(r.p2);
        const double c = (q1[0] - q0[0]) * (q2[1] - q0[1]) - (q1[1] - q0[1]) * (q2[0] - q0[0]);
        Ring ring = c >= 0.0 ? Ring{q0, q1, q2} : Ring{q2, q1, q0};
        area += std::fabs(c) / 2.0;
        (k == 0 ? subject : clip).push_back(std::move(ring));
    }
    const auto unioned =
        bool2d::overlay::overlay(boundary_loops(subject, clip), {}, bool2d::overlay::Rule::Union,
                                 bool2d::overlay::Fill::NonZero);
    if (!unioned || unioned->empty()) {
        all_raw();
        return plan;
    }
    std::vector<ring_ops::regions::Shape> shapes;
    shapes.reserve(unioned->size());
    for (const bool2d::Shape& shape : *unioned) {
        auto& out = shapes.emplace_back();
        for (const bool2d::Ring& contour : shape) out.push_back(from_vec2(contour));
    }
    if (!retry && shapes.size() >= 2 && !use_tag && !coplanar_with_first(records))
        plan.retry = RetryGeometry{subject, clip, area};
    for (auto& shape :
         ring_ops::regions::clean_shapes(shapes, retry ? reference_area : area, unit_scale))
        plan.regions.push_back(conform::PlanRegion::from_shapes(std::move(shape)));
    return plan;
}

} // namespace tessik::geometry::csg::consolidate::plan

namespace tessik::geometry::csg::consolidate::plan::disjoint {

namespace {

using Groups = std::vector<std::vector<std::size_t>>;

Groups sweep(std::span<const ring_ops::Ring* const> rings, int axis, double centre, double scale) {
    std::vector<std::tuple<std::int32_t, std::int32_t, std::size_t>> spans;
    spans.reserve(rings.size());
    for (std::size_t k = 0; k < rings.size(); ++k) {
        std::int32_t lo = 0, hi = 0;
        bool first = true;
        for (const auto& p : *rings[k]) {
            const std::int32_t q = math::saturate_to_i32(std::round((p[axis] - centre) * scale));
            lo = first ? q : std::min(lo, q);
            hi = first ? q : std::max(hi, q);
            first = false;
        }
        spans.emplace_back(lo, hi, k);
    }
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<2>(a)) < std::tie(std::get<0>(b), std::get<2>(b));
    });
    Groups groups;
    std::int32_t right = 0;
    for (const auto& [lo, hi, k] : spans) {
        if (groups.empty() || lo > right) {
            groups.emplace_back();
            right = hi;
        } else {
            right = std::max(right, hi);
        }
        groups.back().push_back(k);
    }
    return groups;
}

} // namespace

std::optional<std::vector<std::vector<std::size_t>>>
separated_groups(std::span<const ring_ops::Ring> subject, std::span<const ring_ops::Ring> clip) {
    std::vector<const ring_ops::Ring*> rings;
    rings.reserve(subject.size() + clip.size());
    for (const auto& r : subject) rings.push_back(&r);
    for (const auto& r : clip) rings.push_back(&r);
    double minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
    for (const auto* ring : rings) {
        if (ring->empty()) return std::nullopt;
        for (const auto& p : *ring) {
            if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
            minx = std::min(minx, p[0]), maxx = std::max(maxx, p[0]);
            miny = std::min(miny, p[1]), maxy = std::max(maxy, p[1]);
        }
    }
    if (rings.empty()) return std::nullopt;
    const double hx = (maxx - minx) / 2.0, hy = (maxy - miny) / 2.0;
    const double h = std::fmax(hx, hy);
    // About 2^29 quantisation steps over the half extent: fine enough to separate any gap the
    // union could see, and far inside the 32-bit range.
    double scale = 1.0;
    if (h != 0.0) scale = std::ldexp(1.0, 29 - math::saturate_to_i32(std::log2(h)));
    Groups groups = sweep(rings, 0, minx + hx, scale);
    if (groups.size() < 2) groups = sweep(rings, 1, miny + hy, scale);
    if (groups.size() < 2) return std::nullopt;
    for (auto& g : groups) std::sort(g.begin(), g.end());
    std::sort(groups.begin(), groups.end(),
              [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return groups;
}

} // namespace tessik::geometry::csg::consolidate::plan::disjoint

namespace tessik::geometry::csg::consolidate::plans {

namespace {

// What the memo of bucket plans keeps per thread: at most this many, their records and plans
// together within the byte bound. A beam cut by 37 openings plans some twelve hundred buckets at
// every cut, between one and two MiB of records and plans: a bound of 1 MiB lost them before the
// next cut asked again.
constexpr std::size_t KEPT_PLANS = 4096;
constexpr std::size_t KEPT_PLAN_BYTES = 2 << 20;
// The memo holds at least this many times the keys of the consolidation being planned: its
// re-runs and the next cut's consolidation plan the same buckets again, each bucket's plan is
// no larger than its records' key, and a memo that cannot hold one consolidation's plans loses
// each plan before it is asked for again. A slab cut by 65 openings plans 3 MB of keys at every
// cut; a thread's memo comes back down at the first smaller consolidation.
constexpr std::size_t KEPT_PLAN_FACTOR = 2;

// Near enough what a plan holds, to bound what the memo keeps.
std::size_t plan_bytes(const conform::PlanBucket& plan) {
    std::size_t points = 0, welds = 0;
    for (const conform::PlanRegion& r : plan.regions) {
        points += 2 * r.outer.size();
        for (const ring_ops::Ring& h : r.holes) points += 2 * h.size();
        welds += r.outer_welds.size();
        for (const auto& w : r.hole_welds) welds += w.size();
    }
    if (plan.retry) {
        for (const ring_ops::Ring& ring : plan.retry->subject) points += ring.size();
        for (const ring_ops::Ring& ring : plan.retry->clip) points += ring.size();
    }
    return sizeof(plan) + plan.raw.size() * sizeof(conform::Triangle3) +
           plan.regions.size() * sizeof(conform::PlanRegion) + points * sizeof(ring_ops::Point2d) +
           welds * sizeof(ring_ops::Welded);
}

// A bucket's plan is a function of its records, whether the plane tag is used and the unit
// scale; its number only names it. The stages of one consolidation (and its re-runs with other
// switches) plan the same buckets again, and each cut of a run of cuts leaves most buckets as
// they were, so plans are kept by the exact values of their records and given back as made.
input_memo::Memo<conform::PlanBucket>& plan_memo() {
    thread_local input_memo::Memo<conform::PlanBucket> memo(KEPT_PLANS, KEPT_PLAN_BYTES,
                                                            KEPT_PLAN_BYTES);
    return memo;
}

conform::PlanBucket plan_bucket(std::span<const PlaneTri> records, bool use_tag,
                                std::uint32_t index, double unit_scale) {
    input_memo::Memo<conform::PlanBucket>& memo = plan_memo();
    thread_local input_memo::Key key;
    key.clear();
    key.add_value(use_tag);
    key.add_value(unit_scale);
    add_records(key, records);
    const std::uint64_t hash = key.hash();
    if (const conform::PlanBucket* kept = memo.find(key.bytes(), hash)) {
        key.trim();
        conform::PlanBucket plan = *kept;
        plan.bucket_index = index;
        return plan;
    }
    conform::PlanBucket plan = plan::plan_one(records, use_tag, index, false, unit_scale, 0.0);
    memo.store(key.bytes(), hash, plan, plan_bytes(plan));
    key.trim();
    return plan;
}

} // namespace

Planned build(const BucketMap& map, const PlaneKeySet& merged,
              const supported_cells::Supported& supported, double unit_scale) {
    Planned out;
    std::size_t planned_records = 0;
    for (const auto& [key, records] : map)
        if (!supported.supported_planes.contains(key)) planned_records += records.size();
    plan_memo().set_max_total_bytes(
        std::max(KEPT_PLAN_BYTES, KEPT_PLAN_FACTOR * RECORD_KEY_BYTES * planned_records));
    // A plan is large and there is one per bucket at most: grown by doubling, the list was
    // moved to new memory a dozen times per consolidation.
    out.plans.reserve(map.size());
    std::uint32_t index = 0;
    for (const auto& [key, records] : map) {
        const std::uint32_t i = index++;
        if (records.empty()) continue;
        if (supported.supported_planes.contains(key)) {
            conform::PlanBucket plan;
            const PlaneTri& first = records.front();
            const bool use_tag = merged.contains(key) && first.plane_tag;
            plan.set_frame(use_tag ? Point3d{(*first.plane_tag)[0], (*first.plane_tag)[1],
                                             (*first.plane_tag)[2]}
                                   : first.normal,
                           first.p0);
            plan.bucket_index = i;
            out.supported_buckets.insert(i);
            for (const PlaneTri& r : records) {
                if (supported.certified_needles.contains(supported_cells::triangle_key(r)))
                    supported_cells::append(out.certified_mesh, r.p0, r.p1, r.p2, plan.normal);
                plan.raw.push_back({r.p0, r.p1, r.p2});
            }
            out.plans.push_back(std::move(plan));
            continue;
        }
        out.plans.push_back(plan_bucket(records, merged.contains(key), i, unit_scale));
    }
    return out;
}

} // namespace tessik::geometry::csg::consolidate::plans
