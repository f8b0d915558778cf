#include "csg/consolidate/conform/seam.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "math/saturating.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::csg::consolidate::conform {

namespace {

constexpr double SEAM_SCALE = 10000.0;
constexpr double PLANE_TOLERANCE = 1e-5;
constexpr double NEAR = 1e-4;
// Maps smaller than this are read along x alone: ordering them along y and z costs more than
// their x ranges.
constexpr std::size_t SLABBED_SEAMS = 256;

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

// Where along the edge from `a` (direction (ex, ey), squared length l2, length l) the target
// lies, when it is within 1e-4 of the edge and more than 1e-4 from either end along it.
std::optional<double> along_edge(const Point2d& a, double ex, double ey, double l2, double l,
                                 const Point2d& h) {
    const double hx = h[0] - a[0], hy = h[1] - a[1];
    const double t = (hx * ex + hy * ey) / l2;
    if (t * l > NEAR && (1.0 - t) * l > NEAR && std::fabs(hx * ey - hy * ex) / l <= NEAR) return t;
    return std::nullopt;
}

// Whether snapping the triangle's corners to the targets or inserting them into its edges could
// change it: a target other than a corner within reach of one (what snapping may move a corner
// to), or a target on an edge away from its ends (what the insertion puts in). Most raw
// triangles have neither, and then need no ring of their own.
bool may_conform(const std::array<Point2d, 3>& corners, std::span<const Point2d> targets) {
    for (const Point2d& h : targets)
        for (const Point2d& p : corners)
            if (near_both(h, p) && !(h == p)) return true;
    for (std::size_t i = 0; i < 3; ++i) {
        const Point2d& a = corners[i];
        const Point2d& b = corners[(i + 1) % 3];
        const double ex = b[0] - a[0], ey = b[1] - a[1];
        const double l2 = ex * ex + ey * ey;
        const double l = std::sqrt(l2);
        if (!(l > 0.0)) continue;
        for (const Point2d& h : targets)
            if (along_edge(a, ex, ey, l2, l, h)) return true;
    }
    return false;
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
    // Every point of every plan is visited, most of them again and again: they are gathered by
    // key in a hash table, in the order first seen, and only the distinct keys are sorted.
    std::vector<SeamMap::value_type> entries;
    FlatMap<SeamKey, std::uint32_t, MultiplyHash> at;
    for (const PlanBucket& plan : plans)
        visit_plan_points(plan, [&](const Point3d& p, const Point2d&) {
            const SeamKey key = seam_key(p);
            bool inserted = false;
            std::uint32_t& index = at.find_or_insert(key, inserted);
            if (inserted) {
                index = static_cast<std::uint32_t>(entries.size());
                entries.push_back({key, SeamVert{p, 1, plan.bucket_index, plan.bucket_index}});
                return;
            }
            SeamVert& seam = entries[index].second;
            if (seam.last_plan != plan.bucket_index) {
                ++seam.plan_count;
                seam.last_plan = plan.bucket_index;
            }
        });
    std::sort(entries.begin(), entries.end(),
              [](const SeamMap::value_type& a, const SeamMap::value_type& b) {
                  return a.first < b.first;
              });
    return SeamMap(std::move(entries));
}

namespace {

// The targets in x order, for a ring whose every edge asks for the targets on it: a target
// `along_edge` takes lies within 1e-4 (and far less rounding) of the edge's box, so an edge reads
// the run of that order within its x range widened well past that, and of those only the ones
// within its y range widened alike, instead of every target. A target with a coordinate that is
// not finite is on no edge, so it is left out.
class TargetsByX {
public:
    explicit TargetsByX(std::span<const Point2d> targets) : targets_(targets) {
        order_.reserve(targets.size());
        for (std::size_t i = 0; i < targets.size(); ++i)
            if (std::isfinite(targets[i][0]) && std::isfinite(targets[i][1]))
                order_.push_back({targets[i][0], static_cast<std::uint32_t>(i)});
        std::sort(order_.begin(), order_.end());
    }

    // The indices of the targets that may lie on the edge from a to b, ascending, so that they
    // are asked in the order of the list; false (nothing given) when the edge's ends are not
    // finite, for which the caller asks every target.
    bool candidates(const Point2d& a, const Point2d& b, std::vector<std::uint32_t>& out) const {
        out.clear();
        if (!std::isfinite(a[0]) || !std::isfinite(b[0]) || !std::isfinite(a[1]) ||
            !std::isfinite(b[1]))
            return false;
        const auto range = [&](int k) {
            const double w = 2.0 * NEAR + (std::fabs(a[k]) + std::fabs(b[k]) + 1.0) * 0x1p-40;
            return std::pair{std::fmin(a[k], b[k]) - w, std::fmax(a[k], b[k]) + w};
        };
        const auto [lo, hi] = range(0);
        const auto [y_lo, y_hi] = range(1);
        auto it =
            std::lower_bound(order_.begin(), order_.end(), std::pair<double, std::uint32_t>{lo, 0});
        for (; it != order_.end() && it->first <= hi; ++it) {
            const double y = targets_[it->second][1];
            if (y >= y_lo && y <= y_hi) out.push_back(it->second);
        }
        std::sort(out.begin(), out.end());
        return true;
    }

private:
    std::span<const Point2d> targets_;
    std::vector<std::pair<double, std::uint32_t>> order_;
};

} // namespace

bool conform_ring(Ring& ring, std::span<const Point2d> targets) {
    if (targets.empty() || ring.size() < 3) return false;
    Ring out;
    out.reserve(ring.size());
    bool inserted = false;
    std::vector<std::pair<double, Point2d>> hits;
    std::optional<TargetsByX> by_x;
    if (worth_sorting(ring.size(), targets.size())) by_x.emplace(targets);
    std::vector<std::uint32_t> near;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point2d& a = ring[i];
        const Point2d& b = ring[(i + 1) % ring.size()];
        out.push_back(a);
        const double ex = b[0] - a[0], ey = b[1] - a[1];
        const double l2 = ex * ex + ey * ey;
        const double l = std::sqrt(l2);
        if (!(l > 0.0)) continue;
        hits.clear();
        if (by_x && by_x->candidates(a, b, near)) {
            for (const std::uint32_t k : near)
                if (const std::optional<double> t = along_edge(a, ex, ey, l2, l, targets[k]))
                    hits.emplace_back(*t, targets[k]);
        } else {
            for (const Point2d& h : targets)
                if (const std::optional<double> t = along_edge(a, ex, ey, l2, l, h))
                    hits.emplace_back(*t, h);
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

SeamSlabs::SeamSlabs(const SeamMap& seams) {
    for (std::vector<const Entry*>& order : by_axis_) order.reserve(seams.size());
    for (const Entry& entry : seams)
        for (std::vector<const Entry*>& order : by_axis_) order.push_back(&entry);
    // The map's own order is by x first; the other two need only their coordinate's order, as
    // what a slab holds is put back in map order before it is used.
    for (int axis = 1; axis < 3; ++axis)
        std::sort(
            by_axis_[axis].begin(), by_axis_[axis].end(),
            [axis](const Entry* a, const Entry* b) { return a->first[axis] < b->first[axis]; });
    for (std::size_t axis = 0; axis < 3; ++axis) {
        keys_[axis].reserve(seams.size());
        for (const Entry* entry : by_axis_[axis]) keys_[axis].push_back(entry->first[axis]);
    }
}

std::span<const SeamSlabs::Entry* const> SeamSlabs::slab(int axis, std::int64_t lo,
                                                         std::int64_t hi) const {
    const std::vector<std::int64_t>& keys = keys_[std::size_t(axis)];
    const auto first = std::lower_bound(keys.begin(), keys.end(), lo);
    const auto last = std::upper_bound(first, keys.end(), hi);
    return {by_axis_[std::size_t(axis)].data() + (first - keys.begin()), std::size_t(last - first)};
}

namespace {

// The keys along `axis` of every point a plan can take: within 1e-5 of its plane and within its
// box, widened by 1e-4 (`box`: x low, x high, y low, y high in its frame). The frame and the
// plane are turned back into world bounds, widened far beyond their rounding; none when the
// frame is not orthonormal or a bound is not finite.
std::optional<std::array<std::int64_t, 2>> reach_keys(const PlanBucket& plan,
                                                      const std::array<double, 4>& box, int axis) {
    const auto dot3 = [](const Point3d& a, const Point3d& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    const double n = std::sqrt(dot3(plan.normal, plan.normal));
    if (!(n > 0.0) || !std::isfinite(n)) return std::nullopt;
    const Point3d unit{plan.normal[0] / n, plan.normal[1] / n, plan.normal[2] / n};
    constexpr double SQUARE = 1e-12;
    if (!(std::fabs(dot3(plan.u, plan.u) - 1.0) <= SQUARE &&
          std::fabs(dot3(plan.v, plan.v) - 1.0) <= SQUARE &&
          std::fabs(dot3(plan.u, plan.v)) <= SQUARE && std::fabs(dot3(plan.u, unit)) <= SQUARE &&
          std::fabs(dot3(plan.v, unit)) <= SQUARE))
        return std::nullopt;
    const std::size_t a = std::size_t(axis);
    // The plane test bounds the distance along the given normal, which need not be a unit one.
    const double off = 2.0 * PLANE_TOLERANCE / n;
    const double lo = plan.origin[a] + std::min(box[0] * plan.u[a], box[1] * plan.u[a]) +
                      std::min(box[2] * plan.v[a], box[3] * plan.v[a]) - off * std::fabs(unit[a]);
    const double hi = plan.origin[a] + std::max(box[0] * plan.u[a], box[1] * plan.u[a]) +
                      std::max(box[2] * plan.v[a], box[3] * plan.v[a]) + off * std::fabs(unit[a]);
    const double margin =
        1e-9 * (std::fabs(plan.origin[a]) + std::max(std::fabs(box[0]), std::fabs(box[1])) +
                std::max(std::fabs(box[2]), std::fabs(box[3])) + off) +
        1e-9;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(margin)) return std::nullopt;
    return std::array<std::int64_t, 2>{
        saturating_step(math::round_to_i64((lo - margin) * SEAM_SCALE), -1),
        saturating_step(math::round_to_i64((hi + margin) * SEAM_SCALE), 1)};
}

} // namespace

void plan_targets(const PlanBucket& plan, const SeamMap& seams, const SeamSlabs* slabs,
                  std::vector<Point2d>& raw_targets, std::vector<Point2d>& region_targets) {
    raw_targets.clear();
    region_targets.clear();
    double minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
    double wx0 = INFINITY, wx1 = -INFINITY;
    visit_plan_points(plan, [&](const Point3d& p, const Point2d& q) {
        minx = std::min(minx, q[0]), maxx = std::max(maxx, q[0]);
        miny = std::min(miny, q[1]), maxy = std::max(maxy, q[1]);
        wx0 = std::min(wx0, p[0]), wx1 = std::max(wx1, p[0]);
    });
    constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();
    const std::int64_t x_lo = saturating_step(math::round_to_i64(wx0 * SEAM_SCALE), -1);
    const std::int64_t x_hi = saturating_step(math::round_to_i64(wx1 * SEAM_SCALE), 1);
    // The seam vertex in the plan's frame, when the plan takes it.
    const auto taken = [&](const SeamVert& seam) -> std::optional<Point2d> {
        const Point3d d = {seam.position[0] - plan.origin[0], seam.position[1] - plan.origin[1],
                           seam.position[2] - plan.origin[2]};
        if (std::fabs(d[0] * plan.normal[0] + d[1] * plan.normal[1] + d[2] * plan.normal[2]) >
            PLANE_TOLERANCE)
            return std::nullopt;
        const Point2d s = plan.project(seam.position);
        if (!(s[0] >= minx - NEAR && s[0] <= maxx + NEAR && s[1] >= miny - NEAR &&
              s[1] <= maxy + NEAR))
            return std::nullopt;
        return s;
    };
    const auto take = [&](const SeamVert& seam, const Point2d& s) {
        if (!plan.raw.empty()) raw_targets.push_back(s);
        if (seam.plan_count > 1 || seam.first_plan != plan.bucket_index)
            region_targets.push_back(s);
    };

    // The narrowest of the x range and the slabs along y and z that hold the plan's reach.
    std::span<const SeamSlabs::Entry* const> narrowest;
    bool slabbed = false;
    if (slabs) {
        narrowest = slabs->slab(0, x_lo, x_hi);
        const std::array<double, 4> box{minx - NEAR, maxx + NEAR, miny - NEAR, maxy + NEAR};
        for (int axis = 1; axis < 3; ++axis) {
            const std::optional<std::array<std::int64_t, 2>> keys = reach_keys(plan, box, axis);
            if (!keys) continue;
            const std::span<const SeamSlabs::Entry* const> slab =
                slabs->slab(axis, (*keys)[0], (*keys)[1]);
            // Worth it when it spares more than putting the slab's vertices in order costs.
            if (2 * slab.size() < narrowest.size()) narrowest = slab, slabbed = true;
        }
    }
    if (!slabs) {
        for (auto it = seams.lower_bound({x_lo, LOWEST, LOWEST}); it != seams.end(); ++it) {
            if (it->first[0] > x_hi) break;
            if (const std::optional<Point2d> s = taken(it->second)) take(it->second, *s);
        }
        return;
    }
    if (!slabbed) {
        // The x range as the slabs hold it: the same entries in the same map order.
        for (const SeamSlabs::Entry* entry : narrowest)
            if (const std::optional<Point2d> s = taken(entry->second)) take(entry->second, *s);
        return;
    }
    std::vector<std::pair<const SeamSlabs::Entry*, Point2d>> found;
    for (const SeamSlabs::Entry* entry : narrowest) {
        if (entry->first[0] < x_lo || entry->first[0] > x_hi) continue;
        if (const std::optional<Point2d> s = taken(entry->second)) found.emplace_back(entry, *s);
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first->first < b.first->first; });
    for (const auto& [entry, s] : found) take(entry->second, s);
}

bool conform_plans(std::span<PlanBucket> plans, const SeamMap& seams) {
    bool any = false;
    std::vector<Point2d> raw_targets;
    std::vector<Point2d> region_targets;
    std::vector<Point2d> planned_points;
    std::vector<Point2d> fresh;
    const std::optional<SeamSlabs> slabs = seams.size() >= SLABBED_SEAMS
                                               ? std::optional<SeamSlabs>(std::in_place, seams)
                                               : std::nullopt;
    for (PlanBucket& plan : plans) {
        if (plan.raw.empty() && plan.regions.empty()) continue;
        plan_targets(plan, seams, slabs ? &*slabs : nullptr, raw_targets, region_targets);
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
    // The triangles are copied out only from the first one that changes: most plans keep all.
    std::vector<Triangle3> out;
    bool any = false;
    std::vector<Point3d> lifted;
    for (std::size_t i = 0; i < plan.raw.size(); ++i) {
        const Triangle3& t = plan.raw[i];
        const std::array<Point2d, 3> corners = {plan.project(t[0]), plan.project(t[1]),
                                                plan.project(t[2])};
        if (!may_conform(corners, targets)) {
            if (any) out.push_back(t);
            continue;
        }
        Ring ring(corners.begin(), corners.end());
        const bool snapped = snap::snap_near_duplicates(ring, targets, plan.origin, plan.u, plan.v);
        const bool split = conform_ring(ring, targets);
        if (!snapped && !split) {
            if (any) out.push_back(t);
            continue;
        }
        if (!any) {
            out.reserve(plan.raw.size());
            out.assign(plan.raw.begin(), plan.raw.begin() + std::ptrdiff_t(i));
            any = true;
        }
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
