#include "csg/consolidate/conform/emit.hpp"

#include <algorithm>
#include <cmath>

#include "csg/consolidate.hpp"
#include "input_memo.hpp"
#include "tessik/geometry/flat_map.hpp"
#include "triangulation.hpp"

namespace tessik::geometry::csg::consolidate::conform::emit {

namespace {

std::vector<Vec2d> to_vec2(const Ring& ring) {
    std::vector<Vec2d> out;
    out.reserve(ring.size());
    for (const Point2d& p : ring) out.push_back({p[0], p[1]});
    return out;
}

std::optional<CachedTriangulation> triangulate_afresh(const Ring& outer,
                                                      std::span<const Ring> holes) {
    std::vector<std::vector<Vec2d>> hole_points;
    hole_points.reserve(holes.size());
    for (const Ring& h : holes) hole_points.push_back(to_vec2(h));
    const std::vector<Vec2d> outer_points = to_vec2(outer);
    auto refined = triangulation::refined_impl(outer_points, hole_points, REGION_VERTEX_LIMIT);
    if (!refined) return std::nullopt;
    CachedTriangulation out;
    out.points.reserve(refined->points.size());
    for (const Vec2d& p : refined->points) out.points.push_back({p.x, p.y});
    out.indices = std::move(refined->indices);
    return out;
}

// What the memo of region triangulations keeps per thread: at most this many, their rings and
// triangulations together within the byte bound.
constexpr std::size_t KEPT_TRIANGULATIONS = 4096;
constexpr std::size_t KEPT_TRIANGULATION_BYTES = 1 << 20;
// The memo holds at least this many times the ring bytes of the emission under way: a region's
// triangulation is some four times its rings, and the emissions of one consolidation (plain,
// conformed, and those of its re-runs) ask for the same regions again, among others of their
// own. A memo smaller than that loses each region before it is asked for again.
constexpr std::size_t KEPT_TRIANGULATION_FACTOR = 12;

input_memo::Memo<std::optional<CachedTriangulation>>& triangulation_memo() {
    thread_local input_memo::Memo<std::optional<CachedTriangulation>> memo(
        KEPT_TRIANGULATIONS, KEPT_TRIANGULATION_BYTES, KEPT_TRIANGULATION_BYTES);
    return memo;
}

// A region's triangulation is a function of its rings alone. Every cut of a run of cuts is
// consolidated again whole, so the regions of the planes the cut did not reach come back
// unchanged, and so do the regions of the parts of one product: they are kept by the exact
// bytes of their rings and given back as made.
std::optional<CachedTriangulation> triangulate(const Ring& outer, std::span<const Ring> holes) {
    input_memo::Memo<std::optional<CachedTriangulation>>& memo = triangulation_memo();
    thread_local input_memo::Key key;
    key.clear();
    key.add(std::span<const Point2d>(outer));
    for (const Ring& hole : holes) key.add(std::span<const Point2d>(hole));
    return input_memo::recall(
        memo, key, [&] { return triangulate_afresh(outer, holes); },
        [](const std::optional<CachedTriangulation>& t) {
            return t ? t->points.size() * sizeof(Point2d) + t->indices.size() * sizeof(std::size_t)
                     : 0;
        });
}

double length(const Point3d& a, const Point3d& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::uint64_t edge_id(std::size_t a, std::size_t b) {
    return (std::uint64_t{std::min(a, b)} << 32) | std::uint64_t{std::max(a, b)};
}

} // namespace

void emit_region(Mesh& mesh, const PlanBucket& frame, std::span<const Point2d> points,
                 std::span<const std::size_t> indices) {
    const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
    std::vector<Point3d> lifted;
    lifted.reserve(points.size());
    for (const Point2d& q : points) {
        lifted.push_back(frame.lift(q));
        mesh.add_vertex(lifted.back(), frame.normal);
    }
    // Only counted and looked up.
    FlatMap<std::uint64_t, std::uint32_t, MultiplyHash> uses;
    bool counted = false;
    const std::size_t complete = indices.size() / 3 * 3;
    for (std::size_t t = 0; t < complete; t += 3) {
        const std::size_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= lifted.size() || b >= lifted.size() || c >= lifted.size()) continue;
        const Point3d& pa = lifted[a];
        const Point3d& pb = lifted[b];
        const Point3d& pc = lifted[c];
        if (tri_is_needle({pa, pb, pc})) {
            if (!counted) {
                for (std::size_t u = 0; u < complete; u += 3)
                    for (int k = 0; k < 3; ++k)
                        ++uses[edge_id(indices[u + k], indices[u + (k + 1) % 3])];
                counted = true;
            }
            const double ab = length(pa, pb), bc = length(pb, pc), ca = length(pc, pa);
            const bool finite =
                std::all_of(pa.begin(), pa.end(), [](double v) { return std::isfinite(v); }) &&
                std::all_of(pb.begin(), pb.end(), [](double v) { return std::isfinite(v); }) &&
                std::all_of(pc.begin(), pc.end(), [](double v) { return std::isfinite(v); });
            std::uint64_t longest = edge_id(a, b);
            double longest_length = ab;
            if (bc > longest_length) longest = edge_id(b, c), longest_length = bc;
            if (ca > longest_length) longest = edge_id(c, a), longest_length = ca;
            // Only a needle across the region's interior keeps the surface closed; one along the
            // boundary would be a spike.
            if (!finite || !(longest_length > 0.0) || uses[longest] < 2) continue;
        }
        mesh.add_triangle(base + static_cast<std::uint32_t>(a),
                          base + static_cast<std::uint32_t>(b),
                          base + static_cast<std::uint32_t>(c));
    }
}

Emission emit_plans(std::span<PlanBucket> plans, bool conformed) {
    std::size_t ring_bytes = 0;
    for (const PlanBucket& plan : plans)
        for (const PlanRegion& region : plan.regions) {
            ring_bytes += region.outer.size() * sizeof(Point2d);
            for (const Ring& hole : region.holes) ring_bytes += hole.size() * sizeof(Point2d);
        }
    triangulation_memo().set_max_total_bytes(
        std::max(KEPT_TRIANGULATION_BYTES, KEPT_TRIANGULATION_FACTOR * ring_bytes));
    // Every region's triangulation first, in the order they were always asked for, so that the
    // mesh is made at its full size: grown a vertex at a time, its lists doubled a dozen times
    // for every consolidation of a large host, each time into memory the system hands out anew.
    std::vector<std::optional<CachedTriangulation>> changed;
    std::size_t vertices = 0, triangles = 0;
    const auto raw_of = [conformed](const PlanBucket& plan) -> const std::vector<Triangle3>& {
        return conformed && plan.conformed_raw ? *plan.conformed_raw : plan.raw;
    };
    const auto count = [&](const std::optional<CachedTriangulation>& t) {
        if (!t) return;
        vertices += t->points.size();
        triangles += t->indices.size() / 3;
    };
    for (PlanBucket& plan : plans) {
        const std::vector<Triangle3>& raw = raw_of(plan);
        vertices += 3 * raw.size();
        triangles += raw.size();
        for (PlanRegion& region : plan.regions) {
            if (conformed && region.changed) {
                changed.push_back(triangulate(region.working_outer, region.working_holes));
                count(changed.back());
                continue;
            }
            if (!conformed && !region.cached)
                region.cached = triangulate(region.outer, region.holes);
            count(region.cached);
        }
    }
    Emission out;
    out.mesh.positions.reserve(3 * vertices);
    out.mesh.normals.reserve(3 * vertices);
    out.mesh.indices.reserve(3 * triangles);
    std::size_t next_changed = 0;
    for (PlanBucket& plan : plans) {
        const std::vector<Triangle3>& raw = raw_of(plan);
        for (const Triangle3& t : raw) emit_triangle(out.mesh, t[0], t[1], t[2], plan.normal);
        for (const PlanRegion& region : plan.regions) {
            const std::optional<CachedTriangulation>& t =
                conformed && region.changed ? changed[next_changed++] : region.cached;
            if (!t) {
                out.success = false;
                continue;
            }
            emit_region(out.mesh, plan, t->points, t->indices);
        }
    }
    return out;
}

} // namespace tessik::geometry::csg::consolidate::conform::emit
