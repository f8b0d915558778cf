#include "csg/consolidate/conform/seam.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "math/saturating.hpp"

namespace tessik::geometry::csg::consolidate::conform {

namespace {

constexpr double SEAM_SCALE = 10000.0;
constexpr double PLANE_TOLERANCE = 1e-5;
constexpr double NEAR = 1e-4;

bool near_both(const Point2d& a, const Point2d& b) {
    return std::fabs(a[0] - b[0]) <= NEAR && std::fabs(a[1] - b[1]) <= NEAR;
}

double distance2(const Point2d& a, const Point2d& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1];
    return dx * dx + dy * dy;
}

Point3d lift(const Point3d& o, const Point3d& u, const Point3d& v, const Point2d& q) {
    return {o[0] + q[0] * u[0] + q[1] * v[0], o[1] + q[0] * u[1] + q[1] * v[1],
            o[2] + q[0] * u[2] + q[1] * v[2]};
}

// The nearest target within 1e-4 in both coordinates of p (the first on ties), passing over
// targets exactly equal to p when `skip_equal` is set.
std::optional<Point2d> nearest_close(const Point2d& p, std::span<const Point2d> targets,
                                     bool skip_equal) {
    std::optional<Point2d> best;
    double best_d2 = 0.0;
    for (const Point2d& t : targets) {
        if (!near_both(t, p) || (skip_equal && t == p)) continue;
        const double d2 = distance2(t, p);
        if (!best || d2 < best_d2) best = t, best_d2 = d2;
    }
    return best;
}

// The targets in x order, for a ring whose every vertex asks for its nearest target: the
// targets within reach of a point lie in one run of that order, so a vertex reads that run
// instead of every target. Gives what `nearest_close` over all the targets gives.
class SortedTargets {
public:
    explicit SortedTargets(std::span<const Point2d> targets) : targets_(targets) {
        order_.reserve(targets.size());
        // A target with a NaN coordinate is near nothing.
        for (std::size_t i = 0; i < targets.size(); ++i)
            if (!std::isnan(targets[i][0]) && !std::isnan(targets[i][1])) order_.push_back(i);
        std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return targets_[a][0] < targets_[b][0] || (targets_[a][0] == targets_[b][0] && a < b);
        });
    }

    std::optional<Point2d> nearest_close(const Point2d& p, bool skip_equal) const {
        if (std::isnan(p[0]) || std::isnan(p[1])) return std::nullopt;
        // Wider than the reach by more than the rounding of the bounds; `near_both` decides.
        const double w = 2.0 * NEAR + std::fabs(p[0]) * 0x1p-50;
        const double lo = p[0] - w, hi = p[0] + w;
        auto it = std::lower_bound(order_.begin(), order_.end(), lo,
                                   [&](std::size_t i, double x) { return targets_[i][0] < x; });
        std::optional<std::size_t> best;
        double best_d2 = 0.0;
        for (; it != order_.end() && targets_[*it][0] <= hi; ++it) {
            const Point2d& t = targets_[*it];
            if (!near_both(t, p) || (skip_equal && t == p)) continue;
            // The first target in the list on ties, as the scan of the list takes it.
            const double d2 = distance2(t, p);
            if (!best || d2 < best_d2 || (d2 == best_d2 && *it < *best)) best = *it, best_d2 = d2;
        }
        if (!best) return std::nullopt;
        return targets_[*best];
    }

private:
    std::span<const Point2d> targets_;
    std::vector<std::size_t> order_;
};

// Whether sorting the targets costs less than every vertex scanning them all: a sort is some
// log2(targets) passes over them, a scan one pass per vertex.
bool worth_sorting(std::size_t vertices, std::size_t targets) {
    return targets >= 32 && vertices >= 2 * std::size_t(std::bit_width(targets));
}

bool any_near(std::span<const Point2d> points, const Point2d& p) {
    return std::any_of(points.begin(), points.end(),
                       [&](const Point2d& q) { return near_both(q, p); });
}

template <class Visit>
void visit_plan_points(const PlanBucket& plan, Visit&& visit) {
    for (const Triangle3& t : plan.raw)
        for (const Point3d& p : t) visit(p, plan.project(p));
    for (const PlanRegion& region : plan.regions) {
        for (const Point2d& q : region.outer) visit(plan.lift(q), q);
        for (const Ring& hole : region.holes)
            for (const Point2d& q : hole) visit(plan.lift(q), q);
    }
}

std::int64_t saturating_step(std::int64_t v, std::int64_t step) {
    std::int64_t out;
    if (__builtin_add_overflow(v, step, &out))
        return step < 0 ? std::numeric_limits<std::int64_t>::min()
                        : std::numeric_limits<std::int64_t>::max();
    return out;
}

} // namespace

namespace snap {
namespace {
bool snap_with(Ring& ring, std::span<const Point2d> targets, std::optional<SortedTargets>& sorted,
               const Point3d& origin, const Point3d& u, const Point3d& v);
} // namespace
} // namespace snap

SeamKey seam_key(const Point3d& p) {
    return {math::round_to_i64(p[0] * SEAM_SCALE), math::round_to_i64(p[1] * SEAM_SCALE),
            math::round_to_i64(p[2] * SEAM_SCALE)};
}

SeamMap build_seam_map(std::span<const PlanBucket> plans) {
    SeamMap map;
    for (const PlanBucket& plan : plans)
        visit_plan_points(plan, [&](const Point3d& p, const Point2d&) {
            auto [it, inserted] =
                map.try_emplace(seam_key(p), SeamVert{p, 1, plan.bucket_index, plan.bucket_index});
            if (!inserted && it->second.last_plan != plan.bucket_index) {
                ++it->second.plan_count;
                it->second.last_plan = plan.bucket_index;
            }
        });
    return map;
}

bool conform_ring(Ring& ring, std::span<const Point2d> targets) {
    if (targets.empty() || ring.size() < 3) return false;
    Ring out;
    out.reserve(ring.size());
    bool inserted = false;
    std::vector<std::pair<double, Point2d>> hits;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point2d& a = ring[i];
        const Point2d& b = ring[(i + 1) % ring.size()];
        out.push_back(a);
        const double ex = b[0] - a[0], ey = b[1] - a[1];
        const double l2 = ex * ex + ey * ey;
        const double l = std::sqrt(l2);
        if (!(l > 0.0)) continue;
        hits.clear();
        for (const Point2d& h : targets) {
            const double hx = h[0] - a[0], hy = h[1] - a[1];
            const double t = (hx * ex + hy * ey) / l2;
            if (t * l > NEAR && (1.0 - t) * l > NEAR && std::fabs(hx * ey - hy * ex) / l <= NEAR)
                hits.emplace_back(t, h);
        }
        std::stable_sort(hits.begin(), hits.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        double previous = -std::numeric_limits<double>::infinity();
        for (const auto& [t, h] : hits) {
            if ((t - previous) * l <= NEAR) continue;
            out.push_back(h);
            previous = t;
            inserted = true;
        }
    }
    if (inserted) ring = std::move(out);
    return inserted;
}

bool conform_plans(std::span<PlanBucket> plans, const SeamMap& seams) {
    bool any = false;
    std::vector<Point2d> raw_targets;
    std::vector<Point2d> region_targets;
    std::vector<Point2d> planned_points;
    std::vector<Point2d> fresh;
    for (PlanBucket& plan : plans) {
        if (plan.raw.empty() && plan.regions.empty()) continue;
        double minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
        double wx0 = INFINITY, wx1 = -INFINITY;
        visit_plan_points(plan, [&](const Point3d& p, const Point2d& q) {
            minx = std::min(minx, q[0]), maxx = std::max(maxx, q[0]);
            miny = std::min(miny, q[1]), maxy = std::max(maxy, q[1]);
            wx0 = std::min(wx0, p[0]), wx1 = std::max(wx1, p[0]);
        });
        raw_targets.clear();
        region_targets.clear();
        constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();
        const std::int64_t x_lo = saturating_step(math::round_to_i64(wx0 * SEAM_SCALE), -1);
        const std::int64_t x_hi = saturating_step(math::round_to_i64(wx1 * SEAM_SCALE), 1);
        for (auto it = seams.lower_bound({x_lo, LOWEST, LOWEST}); it != seams.end(); ++it) {
            if (it->first[0] > x_hi) break;
            const SeamVert& seam = it->second;
            const Point3d d = {seam.position[0] - plan.origin[0], seam.position[1] - plan.origin[1],
                               seam.position[2] - plan.origin[2]};
            if (std::fabs(d[0] * plan.normal[0] + d[1] * plan.normal[1] + d[2] * plan.normal[2]) >
                PLANE_TOLERANCE)
                continue;
            const Point2d s = plan.project(seam.position);
            if (!(s[0] >= minx - NEAR && s[0] <= maxx + NEAR && s[1] >= miny - NEAR &&
                  s[1] <= maxy + NEAR))
                continue;
            if (!plan.raw.empty()) raw_targets.push_back(s);
            if (seam.plan_count > 1 || seam.first_plan != plan.bucket_index)
                region_targets.push_back(s);
        }
        if (raw::conform_raw_triangles(plan, raw_targets)) any = true;
        if (region_targets.empty()) continue;
        // Every ring of the plan's regions snaps to the same targets: a face with 65 holes sorted
        // them 66 times.
        std::optional<SortedTargets> sorted_targets;
        for (PlanRegion& region : plan.regions) {
            bool changed = false;
            changed |=
                restore::restore_welded(region.working_outer, region.outer_welds, region_targets);
            const std::size_t welded_holes =
                std::min(region.working_holes.size(), region.hole_welds.size());
            for (std::size_t k = 0; k < welded_holes; ++k)
                changed |= restore::restore_welded(region.working_holes[k], region.hole_welds[k],
                                                   region_targets);
            changed |= snap::snap_with(region.working_outer, region_targets, sorted_targets,
                                       plan.origin, plan.u, plan.v);
            for (Ring& hole : region.working_holes)
                changed |= snap::snap_with(hole, region_targets, sorted_targets, plan.origin,
                                           plan.u, plan.v);
            planned_points.assign(region.outer.begin(), region.outer.end());
            for (const Ring& hole : region.holes)
                planned_points.insert(planned_points.end(), hole.begin(), hole.end());
            fresh.clear();
            if (worth_sorting(region_targets.size(), planned_points.size())) {
                // A nearest planned point within reach is one near the target.
                const SortedTargets planned(planned_points);
                for (const Point2d& t : region_targets)
                    if (!planned.nearest_close(t, false)) fresh.push_back(t);
            } else {
                for (const Point2d& t : region_targets)
                    if (!any_near(planned_points, t)) fresh.push_back(t);
            }
            if (!fresh.empty()) {
                changed |= conform_ring(region.working_outer, fresh);
                for (Ring& hole : region.working_holes) changed |= conform_ring(hole, fresh);
            }
            region.changed = changed;
            any |= changed;
        }
    }
    return any;
}

} // namespace tessik::geometry::csg::consolidate::conform

namespace tessik::geometry::csg::consolidate::conform::snap {

namespace {

// `sorted`: the targets in x order, made here when first worth it and kept for the caller's next
// ring of the same targets.
bool snap_with(Ring& ring, std::span<const Point2d> targets, std::optional<SortedTargets>& sorted,
               const Point3d& origin, const Point3d& u, const Point3d& v) {
    if (targets.empty() || ring.size() < 3) return false;
    const Ring entry = ring;
    std::vector<std::optional<Point2d>> snaps(entry.size());
    if (!sorted && worth_sorting(entry.size(), targets.size())) sorted.emplace(targets);
    for (std::size_t i = 0; i < entry.size(); ++i) {
        const auto target =
            sorted ? sorted->nearest_close(entry[i], true) : nearest_close(entry[i], targets, true);
        if (!target) continue;
        // A move that leaves the emitted f32 vertex where it was changes nothing downstream.
        const Point3d a = lift(origin, u, v, entry[i]);
        const Point3d b = lift(origin, u, v, *target);
        const bool differs =
            float(a[0]) != float(b[0]) || float(a[1]) != float(b[1]) || float(a[2]) != float(b[2]);
        if (differs) snaps[i] = target;
    }
    bool moved = false;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (!snaps[i]) continue;
        bool crowded = false;
        for (std::size_t j = 0; j < entry.size() && !crowded; ++j)
            crowded = j != i && near_both(entry[j], *snaps[i]);
        if (crowded) continue;
        ring[i] = *snaps[i];
        moved = true;
    }
    return moved;
}

} // namespace

bool snap_near_duplicates(Ring& ring, std::span<const Point2d> targets, const Point3d& origin,
                          const Point3d& u, const Point3d& v) {
    std::optional<SortedTargets> sorted;
    return snap_with(ring, targets, sorted, origin, u, v);
}

} // namespace tessik::geometry::csg::consolidate::conform::snap

namespace tessik::geometry::csg::consolidate::conform::restore {

bool restore_welded(Ring& ring, std::span<const ring_ops::Welded> welds,
                    std::span<const Point2d> targets) {
    const std::size_t before = ring.size();
    for (auto w = welds.rbegin(); w != welds.rend(); ++w) {
        const auto target = nearest_close(w->dropped, targets, false);
        if (!target || any_near(ring, *target)) continue;
        const auto count = std::count(ring.begin(), ring.end(), w->kept);
        if (count != 1) continue;
        const Point2d single[1] = {*target};
        if (conform_ring(ring, single)) continue;
        auto kept = std::find(ring.begin(), ring.end(), w->kept);
        ring.insert(w->closing ? kept : kept + 1, *target);
    }
    return ring.size() != before;
}

} // namespace tessik::geometry::csg::consolidate::conform::restore

namespace tessik::geometry::csg::consolidate::conform::raw {

namespace {

Point3d sub(const Point3d& a, const Point3d& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

double cross_length2(const Point3d& a, const Point3d& b) {
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    return x * x + y * y + z * z;
}

// Fans the lifted ring from the apex whose thinnest fan triangle is fattest; when every fan is
// flat, from the original triangle's centroid.
void refan(const std::vector<Point3d>& p, const Triangle3& original, std::vector<Triangle3>& out) {
    const std::size_t n = p.size();
    std::size_t apex = 0;
    double best = -1.0;
    for (std::size_t j = 0; j < n; ++j) {
        double smallest = INFINITY;
        for (std::size_t s = 1; s + 1 < n; ++s) {
            const Point3d& a = p[(j + s) % n];
            const Point3d& b = p[(j + s + 1) % n];
            smallest = std::min(smallest, cross_length2(sub(a, p[j]), sub(b, p[j])));
        }
        if (smallest > best) best = smallest, apex = j;
    }
    if (best > 0x1p-52) {
        for (std::size_t s = 1; s + 1 < n; ++s)
            out.push_back({p[apex], p[(apex + s) % n], p[(apex + s + 1) % n]});
        return;
    }
    Point3d c{};
    for (const Point3d& v : original)
        for (int k = 0; k < 3; ++k) c[k] += v[k] / 3.0;
    for (std::size_t k = 0; k < n; ++k) out.push_back({c, p[k], p[(k + 1) % n]});
}

} // namespace

bool conform_raw_triangles(PlanBucket& plan, std::span<const Point2d> targets) {
    if (targets.empty() || plan.raw.empty()) return false;
    std::vector<Triangle3> out;
    out.reserve(plan.raw.size());
    bool any = false;
    std::vector<Point3d> lifted;
    for (const Triangle3& t : plan.raw) {
        Ring ring = {plan.project(t[0]), plan.project(t[1]), plan.project(t[2])};
        const bool snapped = snap::snap_near_duplicates(ring, targets, plan.origin, plan.u, plan.v);
        const bool split = conform_ring(ring, targets);
        if (!snapped && !split) {
            out.push_back(t);
            continue;
        }
        any = true;
        if (ring.size() < 3) continue;
        lifted.clear();
        for (const Point2d& q : ring) lifted.push_back(plan.lift(q));
        refan(lifted, t, out);
    }
    if (!any) return false;
    plan.conformed_raw = std::move(out);
    return true;
}

} // namespace tessik::geometry::csg::consolidate::conform::raw
