/*
 * Turns an overlap between two meshes into a reported clash depth and decides when that depth is
 * too small to tell from coordinate noise. The noise helpers scale with box size and coordinate
 * magnitude, and the inside and depth tests compare against them. The box and vertex measures say
 * how far the solids interlock, the burial test settles pairs without crossing triangles, and
 * depth_clash_result merges the measures into one record. No state is kept between calls.
 */
#include <tessik/clash/depth.hpp>
#include <tessik/clash/obb.hpp>

#include "vec_ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessik::clash {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double largest_extent(const Aabb& x) {
    return std::max({x.max[0] - x.min[0], x.max[1] - x.min[1], x.max[2] - x.min[2]});
}

double size_noise(const Aabb& a, const Aabb& b) {
    return kNoise * (largest_extent(a) + largest_extent(b));
}

double magnitude(int i, const Aabb& a, const Aabb& b) {
    return std::max(
        {1.0, std::fabs(a.min[i]), std::fabs(a.max[i]), std::fabs(b.min[i]), std::fabs(b.max[i])});
}

} // namespace

// Noise is taken on the axis with the least overlap, the same axis that gives signed_gap its depth
// for overlapping boxes. Overlaps of 3, 1 and 2 choose y: 1 beats 3, then 2 fails to beat 1. Ties
// stay with the earlier axis, and x is the fallback when no axis qualifies.
double estimate_floor(const Aabb& a, const Aabb& b) {
    bool separated[3];
    double overlap[3];
    for (int i = 0; i < 3; ++i) {
        separated[i] = std::max(b.min[i] - a.max[i], a.min[i] - b.max[i]) > 0;
        overlap[i] = std::min(a.max[i], b.max[i]) - std::max(a.min[i], b.min[i]);
    }
    const double cx =
        (!separated[0] && overlap[0] != kInf && !std::isnan(overlap[0])) ? overlap[0] : kInf;
    const bool y_wins = !separated[1] && overlap[1] < cx;
    const double current = y_wins ? overlap[1] : cx;
    const bool z_wins = !separated[2] && overlap[2] < current;
    const int k = z_wins ? 2 : (y_wins ? 1 : 0);
    return size_noise(a, b) + kNoise * magnitude(k, a, b);
}

// Weights the noise of each axis by how far u points along it. For u = (1, 0, 0) the result is the
// x coordinate noise plus the size noise once.
double direction_noise(const Vec3& u, const Aabb& a, const Aabb& b) {
    const double vn = size_noise(a, b);
    double s = 0;
    for (int i = 0; i < 3; ++i) s += std::fabs(u[i]) * (kNoise * magnitude(i, a, b) + vn);
    return s;
}

std::pair<bool, double> surface_clearance(const TriMesh& mesh, const Vec3& p, const Aabb& a,
                                          const Aabb& b) {
    const auto [d, c] = mesh.closest_on_surface(p);
    // The negated test refuses a NaN distance as well as zero, before d is used as a divisor.
    if (!(d > 0)) return {false, d};
    const Vec3 u = v::mul(v::sub(p, c), 1.0 / d);
    return {d > direction_noise(u, a, b), d};
}

bool clearly_inside(const TriMesh& mesh, const Vec3& p, const Aabb& a, const Aabb& b) {
    return mesh.contains_point(p) && surface_clearance(mesh, p, a, b).first;
}

std::optional<BoxPenetration> box_penetration(const TriMesh& l, const TriMesh& c) {
    const auto& lb = l.obb();
    if (!lb) return std::nullopt;
    const auto& cb = c.obb();
    if (!cb) return std::nullopt;
    const auto pen = obb_penetration(*lb, *cb);
    if (!pen) return std::nullopt;
    // Either box may be the long one that runs through the other, so both orders are tried.
    const bool through = pierces_along(*lb, *cb, v::sub(cb->center, lb->center)) ||
                         pierces_along(*cb, *lb, v::sub(lb->center, cb->center));
    return BoxPenetration{pen->first, pen->second, through};
}

std::optional<VertexPenetration>
crossing_vertex_penetration(const TriMesh& p, const TriMesh& q,
                            const std::vector<std::uint8_t>& marks) {
    if (marks.empty()) return std::nullopt;
    std::vector<bool> visited(p.vertex_count(), false);
    std::optional<VertexPenetration> best;
    for (std::size_t i = 0; i < p.count() && i < marks.size(); ++i) {
        if (marks[i] == 0) continue;
        for (auto k : p.tri_indices(i)) {
            // Neighbouring triangles share vertices, and the flag avoids repeating the inside and
            // distance queries for them.
            if (visited[k]) continue;
            visited[k] = true;
            const Vec3 vx = p.vertex(k);
            if (!q.contains_point(vx)) continue;
            const auto [d, c] = q.closest_on_surface(vx);
            // Starting the comparison at 0 skips vertices lying exactly on the surface, so d
            // cannot be zero in the division.
            if (d > (best ? best->depth : 0.0))
                best = VertexPenetration{d, v::mul(v::sub(vx, c), 1.0 / d)};
        }
    }
    return best;
}

bool contained_solid_is_buried(const TriMesh& inner, const TriMesh& outer, const Aabb& a,
                               const Aabb& b) {
    if (inner.count() == 0) return false;
    std::vector<Vec3> probes;
    const Vec3 centroid = inner.vertex_centroid();
    if (inner.contains_point(centroid)) probes.push_back(centroid);
    for (std::uint32_t k = 0; k < inner.vertex_count(); ++k) probes.push_back(inner.vertex(k));
    // One probe clearly inside is enough. This pass has to finish first, because the next loop
    // gives up at the first clear probe.
    for (const auto& p : probes)
        if (clearly_inside(outer, p, a, b)) return true;
    const Vec3* deepest = nullptr;
    double deepest_d = 0;
    for (const auto& p : probes) {
        const auto [clear, d] = surface_clearance(outer, p, a, b);
        // No probe was clearly inside, so one that is clear of the surface must lie outside.
        if (clear) return false;
        if (!deepest || d > deepest_d) {
            deepest = &p;
            deepest_d = d;
        }
    }
    // Here the probes all lie within noise of the surface, so the one farthest from it decides.
    return deepest && outer.contains_point(*deepest);
}

std::optional<PairResult> depth_clash_result(const std::optional<BoxPenetration>& pen,
                                             const std::optional<VertexPenetration>& vp,
                                             const Aabb& a, const Aabb& b, bool report_touch,
                                             double estimate, const Vec3& point,
                                             const Aabb& bounds) {
    const double floor = estimate_floor(a, b);
    const double pen_noise = pen ? direction_noise(pen->axis, a, b) : 0.0;
    // Vertex depth is consulted where the box depth is missing or one box pierces the other. It
    // can demote the clash to a touch but does not become the reported distance.
    const bool noise =
        estimate <= floor || (pen && pen->mtd <= pen_noise) ||
        ((!pen || pen->through) && vp && vp->depth <= direction_noise(vp->axis, a, b));
    PairResult r;
    r.record.point = point;
    r.record.min = bounds.min;
    r.record.max = bounds.max;
    if (noise) {
        if (!report_touch) return std::nullopt;
        r.record.status = kStatusTouch;
        r.record.distance = 0;
        r.record.distance_kind = kDistanceMesh;
        return r;
    }
    r.record.status = kStatusHard;
    if (!pen) {
        r.record.distance = -estimate;
        r.record.distance_kind = kDistanceEstimate;
        r.depth_floor = floor;
    } else if (pen->through) {
        r.record.distance_kind = kDistanceEstimate;
        // For a piercing pair the smaller depth wins, with its own noise as the floor. With mtd 3,
        // an estimate of 5 reports -3 and an estimate of 2 reports -2.
        if (estimate > pen->mtd) {
            r.record.distance = -pen->mtd;
            r.depth_floor = pen_noise;
        } else {
            r.record.distance = -estimate;
            r.depth_floor = floor;
        }
    } else {
        r.record.distance = -pen->mtd;
        r.record.distance_kind = kDistanceMesh;
        r.depth_floor = pen_noise;
    }
    return r;
}

} // namespace tessik::clash
