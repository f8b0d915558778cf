/*
 * Turns an opening's triangles into a stacked-prism frame by trying the clustered normal
 * directions as axes and keeping the first one that passes. detect_prism bounds the triangle count
 * and memoises, detect prepares normals, directions and tolerances, and prism_along tests one
 * axis, from depth levels through rings to the volume balance. In a frame, ring k spans levels k
 * and k + 1, so there is one level more than rings, with areas and interiors parallel to the
 * rings. try_merge_prisms splices two frames on that rule, while opening_aabb_obb needs only the
 * cutter's bounds.
 */
#include "router/voids/prism_cut/detect.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <vector>

#include "input_memo.hpp"
#include "router/voids/opening_frame.hpp"
#include "router/voids/prism_cut/profile.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

// Compared with |normal . axis|: above CAP_NORMAL (within about 0.8 degrees of the axis) a
// triangle is a cap, up to SIDE_NORMAL it is a side, and anything between rules the axis out.
constexpr double CAP_NORMAL = 0.9999;
constexpr double SIDE_NORMAL = 0.002;
constexpr double MIN_EXTENT = 1e-4;

// The distinct directions among the present ones, a direction and its opposite counting as one
// (the opening frames' clustering rule); nothing beyond its cap.
std::optional<std::vector<Vec3d>>
cluster_directions(std::span<const std::optional<Vec3d>> directions) {
    std::vector<std::optional<Vec3>> plain;
    plain.reserve(directions.size());
    for (const std::optional<Vec3d>& d : directions)
        plain.push_back(d ? std::optional<Vec3>(Vec3{d->x, d->y, d->z}) : std::nullopt);
    const std::optional<std::vector<Vec3>> clusters =
        opening_frame::cluster_prism_directions(plain);
    if (!clusters) return std::nullopt;
    std::vector<Vec3d> out;
    out.reserve(clusters->size());
    for (const Vec3& c : *clusters) out.push_back(Vec3d{c[0], c[1], c[2]});
    return out;
}

// Nothing for a sliver, whose cross product is too short to give a direction, or for non-finite
// corners; prism_along then skips that triangle instead of failing on it.
std::optional<Vec3d> unit_normal(const Vec3d& a, const Vec3d& b, const Vec3d& c) {
    const Vec3d n = cross(b - a, c - a);
    const double len = length(n);
    if (!std::isfinite(len) || len < 1e-12) return std::nullopt;
    return n * (1.0 / len);
}

std::optional<Vec3d> unit(const Vec3d& v) {
    const double len = length(v);
    if (!std::isfinite(len) || len < 1e-12) return std::nullopt;
    return v * (1.0 / len);
}

// Coordinates closer than `tolerance` become one representative, so that ring points on one
// line across slabs share exact values.
void snap_coordinate(std::vector<Ring>& rings, double Vec2d::*coordinate, double tolerance) {
    std::vector<double> values;
    for (const Ring& r : rings)
        for (const Vec2d& p : r) values.push_back(p.*coordinate);
    // strong_order is a total order even over NaN and signed zeros, which std::sort needs and a
    // plain < does not give.
    std::sort(values.begin(), values.end(),
              [](double x, double y) { return std::strong_order(x, y) < 0; });
    // Greedy pass: a value starts a new representative only when it lies beyond the tolerance from
    // the last one. Points then go to the nearest representative, not the one that absorbed them:
    // with tolerance 1, the values 0, 0.6 and 1.1 give 0 and 1.1, and 0.6 becomes 1.1. A tie goes
    // to the lower one.
    std::vector<double> reps;
    for (const double v : values)
        if (reps.empty() || std::fabs(v - reps.back()) > tolerance) reps.push_back(v);
    for (Ring& r : rings)
        for (Vec2d& p : r) {
            const double v = p.*coordinate;
            auto hi = std::lower_bound(reps.begin(), reps.end(), v);
            double best = hi == reps.end() ? reps.back() : *hi;
            if (hi != reps.begin()) {
                const double below = *(hi - 1);
                if (!(std::fabs(v - best) < std::fabs(v - below))) best = below;
            }
            p.*coordinate = best;
        }
}

void set_uv_bounds(PrismFrame& f) {
    const double inf = std::numeric_limits<double>::infinity();
    f.uv_min = {inf, inf};
    f.uv_max = {-inf, -inf};
    for (const Ring& r : f.rings)
        for (const Vec2d& p : r) {
            f.uv_min = {std::fmin(f.uv_min.x, p.x), std::fmin(f.uv_min.y, p.y)};
            f.uv_max = {std::fmax(f.uv_max.x, p.x), std::fmax(f.uv_max.y, p.y)};
        }
}

struct Tolerances {
    double plane;
    double slab;
    double snap;
    double collinear;
};

// Scales with the largest absolute coordinate s, with floors for small models. For s = 200, plane
// is 2e-4, slab 4e-4, snap 1.2e-4 and collinear 2.01e-4; the plane floor of 1e-4 holds up to s =
// 100.
Tolerances tolerances_for(std::span<const Vec3d> points) {
    double s = 0.0;
    for (const Vec3d& p : points)
        for (const double c : {p.x, p.y, p.z})
            if (!std::isnan(c)) s = std::max(s, std::fabs(c));
    const double plane = std::max(1e-6 * s, 1e-4);
    return {plane, 2.0 * plane, std::max(6e-7 * s, 3e-5), (s + 1.0) * 1e-6};
}

// Fails lets detect go on to the next direction; Degenerate ends the whole search.
enum class Along { Fails, Degenerate, Frame };

// The prism along d, or why d does not give one.
Along prism_along(const Vec3d& d, std::span<const Vec3d> points,
                  std::span<const std::array<std::uint32_t, 3>> triangles,
                  std::span<const std::optional<Vec3d>> normals, const Tolerances& tol,
                  double volume, PrismFrame& out) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const Vec3d& p : points) {
        const double t = dot(p, d);
        if (std::isnan(t)) continue;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    // Written as a negated >= so that an empty range, where lo is still +infinity and hi
    // -infinity, is rejected too.
    if (!(hi - lo >= MIN_EXTENT)) return Along::Fails;

    std::vector<double> levels = {lo, hi};
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        if (!normals[t]) continue;
        const double c = std::fabs(dot(*normals[t], d));
        if (c > CAP_NORMAL) {
            // The normal test alone is too loose: a tilt of 0.8 degrees drops about 0.014 over a
            // length of 1, far beyond the plane tolerance of a small model. So all three corners
            // must share the first one's depth.
            const auto& tri = triangles[t];
            const double depth = dot(points[tri[0]], d);
            if (!(std::fabs(dot(points[tri[1]], d) - depth) <= tol.plane) ||
                !(std::fabs(dot(points[tri[2]], d) - depth) <= tol.plane))
                return Along::Fails;
            const bool known = std::any_of(levels.begin(), levels.end(), [&](double l) {
                return std::fabs(l - depth) <= tol.plane;
            });
            if (!known) levels.push_back(depth);
        } else if (c > SIDE_NORMAL) {
            return Along::Fails;
        }
    }
    std::sort(levels.begin(), levels.end(),
              [](double x, double y) { return std::strong_order(x, y) < 0; });
    if (levels.size() > MAX_PRISM_LEVELS) return Along::Fails;

    // Picks a helper axis well away from d so the cross product can't vanish, then builds u and v
    // with u x v = d. For d = +z the helper is y, giving u = +x and v = +y. The axes depend on d
    // alone, so prisms found along the same d share them, as try_merge_prisms requires.
    const Vec3d g = std::fabs(d.z) < 0.9 ? Vec3d{0, 0, 1} : Vec3d{0, 1, 0};
    const std::optional<Vec3d> u = unit(cross(g, d));
    if (!u) return Along::Degenerate;
    const std::optional<Vec3d> v = unit(cross(d, *u));
    if (!v) return Along::Degenerate;

    std::vector<Ring> rings;
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        // Levels between one and two plane tolerances apart count as distinct above but are
        // refused here, which keeps the mid-slab section clear of both cap planes.
        if (!(levels[i + 1] - levels[i] >= tol.slab)) return Along::Fails;
        std::optional<Ring> ring =
            cross_section_ring(points, triangles, d, (levels[i] + levels[i + 1]) / 2.0, *u, *v);
        if (!ring || ring->size() > MAX_RING_POINTS) return Along::Fails;
        rings.push_back(std::move(*ring));
    }
    if (rings.empty()) return Along::Fails;
    // Snapping has to see all rings together and come before simplification, so that areas, edge
    // lengths and interior points are computed from the final coordinates.
    snap_coordinate(rings, &Vec2d::x, tol.snap);
    snap_coordinate(rings, &Vec2d::y, tol.snap);

    PrismFrame f;
    double prism_volume = 0.0;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        Ring& r = rings[i];
        simplify_collinear(r, tol.collinear);
        const std::optional<double> area = ccw_area(r);
        if (!area) return Along::Fails;
        for (std::size_t k = 0; k < r.size(); ++k) {
            const Vec2d e = r[(k + 1) % r.size()] - r[k];
            if (!(std::hypot(e.x, e.y) >= MIN_RING_EDGE)) return Along::Fails;
        }
        const std::optional<Vec2d> interior = ring_interior(r);
        if (!interior) return Along::Fails;
        f.areas.push_back(*area);
        f.interiors.push_back(*interior);
        prism_volume += (levels[i + 1] - levels[i]) * *area;
    }
    // Slabs of height 1 and 2 with ring areas 4 and 1 add up to 6, so a mesh volume from 5.88 to
    // just under 6.12 passes. fabs accepts either winding, and the negated test also rejects a NaN
    // ratio.
    const double ratio = std::fabs(volume) / prism_volume;
    if (!(ratio >= 0.98 && ratio < 1.02)) return Along::Fails;
    f.levels = std::move(levels);
    f.rings = std::move(rings);
    f.u_axis = *u;
    f.v_axis = *v;
    f.w_axis = d;
    set_uv_bounds(f);
    // `out` is written only on success; the early returns leave it untouched.
    out = std::move(f);
    return Along::Frame;
}

std::optional<PrismFrame> detect(std::span<const Vec3d> points,
                                 std::span<const std::array<std::uint32_t, 3>> triangles,
                                 double signed_volume) {
    std::vector<std::optional<Vec3d>> normals;
    normals.reserve(triangles.size());
    // Keeps one entry per triangle, empty ones included, because prism_along looks normals up by
    // triangle index. Indices are not range-checked, so each must be below points.size().
    for (const auto& t : triangles)
        normals.push_back(unit_normal(points[t[0]], points[t[1]], points[t[2]]));
    const std::optional<std::vector<Vec3d>> directions = cluster_directions(normals);
    if (!directions || directions->empty()) return std::nullopt;
    const Tolerances tol = tolerances_for(points);
    for (const Vec3d& d : *directions) {
        PrismFrame frame;
        const Along along = prism_along(d, points, triangles, normals, tol, signed_volume, frame);
        if (along == Along::Frame) return frame;
        if (along == Along::Degenerate) return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<PrismFrame> detect_prism(std::span<const Vec3d> points,
                                       std::span<const std::array<std::uint32_t, 3>> triangles,
                                       double signed_volume) {
    if (triangles.size() < MIN_PRISM_TRIANGLES || triangles.size() > MAX_PRISM_TRIANGLES)
        return std::nullopt;
    // One memo and key per thread, so no locking is needed. The key takes in every input detect
    // reads; a new parameter that affects the result must be added to it, or a stored answer could
    // be returned for different input.
    thread_local input_memo::Memo<std::optional<PrismFrame>> memo(input_memo::CAPACITY,
                                                                  input_memo::MAX_KEY_BYTES);
    thread_local input_memo::Key key;
    // The key outlives the call, so the previous input has to be cleared first.
    key.clear();
    key.add(points);
    key.add(triangles);
    key.add_value(signed_volume);
    return input_memo::recall(memo, key, [&] { return detect(points, triangles, signed_volume); });
}

// Tries each starting shift s, pairing a[i] with b[i + s]: A, B, C matches C, A, B at s = 1. The
// tolerance applies to x and y separately, and two empty rings are not equal.
bool rings_equal(const Ring& a, const Ring& b, double tolerance) {
    const std::size_t n = a.size();
    if (n != b.size() || n == 0) return false;
    for (std::size_t s = 0; s < n; ++s) {
        bool equal = true;
        for (std::size_t i = 0; i < n && equal; ++i) {
            const Vec2d& p = a[i];
            const Vec2d& q = b[(i + s) % n];
            equal = std::fabs(p.x - q.x) <= tolerance && std::fabs(p.y - q.y) <= tolerance;
        }
        if (equal) return true;
    }
    return false;
}

std::optional<PrismFrame> try_merge_prisms(const PrismFrame& a, const PrismFrame& b,
                                           double ring_tolerance) {
    constexpr double SAME_AXIS = 0.99999999;
    // Levels and ring points are copied below without conversion, so all three axes must agree.
    // Opposite axes give a dot product near -1 and are refused.
    if (!(dot(a.w_axis, b.w_axis) >= SAME_AXIS) || !(dot(a.u_axis, b.u_axis) >= SAME_AXIS) ||
        !(dot(a.v_axis, b.v_axis) >= SAME_AXIS))
        return std::nullopt;
    if (a.levels.empty() || b.levels.empty()) return std::nullopt;
    const PrismFrame* first = nullptr;
    const PrismFrame* second = nullptr;
    if (std::fabs(a.levels.back() - b.levels.front()) <= MERGE_ADJACENCY) {
        first = &a;
        second = &b;
    } else if (std::fabs(b.levels.back() - a.levels.front()) <= MERGE_ADJACENCY) {
        first = &b;
        second = &a;
    } else {
        return std::nullopt;
    }
    // Counted before equal rings are joined: at most 6 rings, hence 7 levels, so 3 + 4 rings are
    // refused even if the junction would vanish.
    if (first->rings.size() + second->rings.size() >= MAX_PRISM_LEVELS) return std::nullopt;

    PrismFrame m = *first;
    // The second prism's first level is dropped and the junction keeps the first one's depth:
    // levels 0, 2 and 2.00005, 5 become 0, 2, 5.
    m.levels.insert(m.levels.end(), second->levels.begin() + 1, second->levels.end());
    m.rings.insert(m.rings.end(), second->rings.begin(), second->rings.end());
    m.areas.insert(m.areas.end(), second->areas.begin(), second->areas.end());
    m.interiors.insert(m.interiors.end(), second->interiors.begin(), second->interiors.end());
    const std::size_t k = first->rings.size();
    // k indexes both the junction level and the second prism's first ring. Erasing entry k from
    // all four arrays keeps them in step: 0, 2, 5 becomes 0, 5, with the first prism's ring, area
    // and interior kept for the joined slab.
    if (k >= 1 && k < m.rings.size() && rings_equal(m.rings[k - 1], m.rings[k], ring_tolerance)) {
        m.levels.erase(m.levels.begin() + std::ptrdiff_t(k));
        m.rings.erase(m.rings.begin() + std::ptrdiff_t(k));
        m.areas.erase(m.areas.begin() + std::ptrdiff_t(k));
        m.interiors.erase(m.interiors.begin() + std::ptrdiff_t(k));
    }
    // The bounds copied from `first` do not cover the second prism's rings.
    set_uv_bounds(m);
    return m;
}

std::optional<Obb> opening_aabb_obb(const CutterKind& opening, const Vec3& host_origin) {
    Vec3 lo{};
    Vec3 hi{};
    if (const auto* framed = std::get_if<FramedCutter>(&opening.value)) {
        // A framed mesh's bounds are relative to its own origin, which is added back here; the
        // other two kinds' min and max are used as they stand.
        const auto [mn, mx] = framed->mesh.bounds();
        for (int k = 0; k < 3; ++k) {
            lo[k] = double(mn[k]) + framed->mesh.origin[k];
            hi[k] = double(mx[k]) + framed->mesh.origin[k];
        }
    } else if (const auto* box = std::get_if<BoxCutter>(&opening.value)) {
        lo = box->min;
        hi = box->max;
    } else {
        const auto& mesh = std::get<MeshCutter>(opening.value);
        lo = mesh.min;
        hi = mesh.max;
    }
    for (int k = 0; k < 3; ++k) {
        lo[k] -= host_origin[k];
        hi[k] -= host_origin[k];
        // A box flat on any axis, or with a NaN bound, gives nothing.
        if (!std::isfinite(lo[k]) || !std::isfinite(hi[k]) || !(hi[k] > lo[k])) return std::nullopt;
    }
    return Obb{{Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}},
               {lo[0], lo[1], lo[2]},
               {hi[0], hi[1], hi[2]}};
}

} // namespace tessik::geometry::router::voids::prism_cut
