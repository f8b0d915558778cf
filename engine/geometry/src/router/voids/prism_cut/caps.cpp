/*
 * Lines the opening by walking the prism faces in order and handing each one, as an outline with
 * its seams and boundary points, to a constrained triangulation that keeps the parts inside the
 * host. Ring corners and crossings are worked out once per level plane, then shared by the cap on
 * that plane and the side faces ending there, so that neighbouring faces meet in the same points.
 * Side faces and end caps without seams are settled by one probe point. One face that fails undoes
 * the whole batch.
 */
#include "router/voids/prism_cut/caps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "router/voids/prism_cut/cap_cdt.hpp"
#include "router/voids/prism_cut/extension.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

// Works in face coordinates: x runs along the edge from `a` and y is the absolute depth along
// `w_axis`, so the outline is the rectangle from (0, d0) to (L, d1).
bool build_side(const PrismFrame& frame, const PrismFace& face,
                const std::vector<std::vector<Vec2d>>& breakpoints, std::span<const Seam> seams,
                const ParityIndex& host, std::vector<BoundaryPoint>& boundary,
                std::vector<PTri>& out) {
    const std::size_t i = face.level_or_slab;
    const double L = face.length;
    const double d0 = frame.levels[i], d1 = frame.levels[i + 1];
    const Vec2d a = face.a, dir = face.dir;
    const Vec2d b{a.x + dir.x * L, a.y + dir.y * L};
    const BoundaryPoint outline[4] = {{{0.0, d0}, frame.lift(a, d0)},
                                      {{L, d0}, frame.lift(b, d0)},
                                      {{L, d1}, frame.lift(b, d1)},
                                      {{0.0, d1}, frame.lift(a, d1)}};
    // The negated side normal of prism_faces: that one points away from a counter-clockwise ring,
    // while the lining has to look into the opening.
    const Vec3d into = (frame.u_axis * dir.y - frame.v_axis * dir.x) * -1.0;
    const double tol = (corner_mag(frame) + 1.0) * 1e-6;
    boundary.clear();
    // Breakpoints of both bounding levels that fall on this edge must become vertices here too, or
    // the caps along it would leave T-junctions. A point up to `tol` off the line is projected
    // onto it: an edge from (0, 0) to (4, 0) takes (1, 0) at s = 1 and passes over (5, 0).
    for (const std::size_t level : {i, i + 1}) {
        const double depth = frame.levels[level];
        for (const Vec2d& q : breakpoints[level]) {
            const Vec2d r = q - a;
            const double s = r.x * dir.x + r.y * dir.y;
            if (s >= 0.0 && s <= L && std::fabs(cross(r, dir)) <= tol)
                boundary.push_back(
                    {{s, depth}, frame.lift({a.x + dir.x * s, a.y + dir.y * s}, depth)});
        }
    }
    // Without seams no host surface crosses the face, so its centre, midway between opposite
    // corners, answers for all of it. True means there is nothing to add, not a failure.
    if (seams.empty() && !host.inside((outline[0].point + outline[2].point) * 0.5)) return true;
    const Ring keep{outline[0].face, outline[1].face, outline[2].face, outline[3].face};
    const Vec3d along = frame.u_axis * dir.x + frame.v_axis * dir.y;
    // The origin lies at depth 0 rather than d0 because y is already an absolute depth.
    const Lift lift{frame.lift(a, 0.0), along, frame.w_axis};
    return cap_cdt(frame, outline, seams, boundary, into, keep, lift, host, out);
}

bool build_cap(const PrismFrame& frame, std::size_t k,
               const std::vector<std::vector<Vec2d>>& breakpoints, std::span<const Seam> seams,
               const ParityIndex& host, std::vector<BoundaryPoint>& boundary,
               std::vector<PTri>& out) {
    const std::size_t rings = frame.rings.size();
    constexpr double INF = std::numeric_limits<double>::infinity();
    Vec2d lo{INF, INF}, hi{-INF, -INF};
    const auto take = [&](const Ring& r) {
        for (const Vec2d& q : r) {
            lo = {std::fmin(lo.x, q.x), std::fmin(lo.y, q.y)};
            hi = {std::fmax(hi.x, q.x), std::fmax(hi.y, q.y)};
        }
    };
    if (k >= 1 && k - 1 < rings) take(frame.rings[k - 1]);
    if (k < rings) take(frame.rings[k]);
    // The margin keeps ring edges off the outline's border: a 3 x 1 box grows by (3 + 1) * 0.001 =
    // 0.004 on every side.
    const double g = (std::max(std::fabs(hi.x - lo.x), std::fabs(hi.y - lo.y)) + 1.0) * 0.001;
    const double depth = frame.levels[k];
    const Vec2d corners[4] = {
        {lo.x - g, lo.y - g}, {hi.x + g, lo.y - g}, {hi.x + g, hi.y + g}, {lo.x - g, hi.y + g}};
    BoundaryPoint outline[4];
    for (int c = 0; c < 4; ++c) outline[c] = {corners[c], frame.lift(corners[c], depth)};
    // An end cap is bounded by a single ring, so one interior point can stand for it. At an inner
    // level the region in exactly one of two rings may fall into several pieces, so no single
    // probe would do and it is triangulated even without seams.
    const bool end_cap = k == 0 || k == rings;
    if (end_cap && seams.empty()) {
        if (frame.interiors.empty()) return true;
        const Vec2d probe = k == 0 ? frame.interiors.front() : frame.interiors.back();
        if (!host.inside(frame.lift(probe, depth))) return true;
    }
    boundary.clear();
    for (const Vec2d& q : breakpoints[k]) boundary.push_back({q, frame.lift(q, depth)});
    return cap_cdt_xor(frame, outline, seams, boundary, k, host, out);
}

// The corners of the prism's box in frame coordinates, grown by 1% of its largest extent plus
// 0.01 on every side (ten times the cap outline's growth), lifted into the host's frame.
std::array<Vec3d, 8> grown_corners(const PrismFrame& frame) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    Vec2d lo{INF, INF}, hi{-INF, -INF};
    const auto take = [&](const Vec2d& q) {
        lo = {std::fmin(lo.x, q.x), std::fmin(lo.y, q.y)};
        hi = {std::fmax(hi.x, q.x), std::fmax(hi.y, q.y)};
    };
    for (const Ring& r : frame.rings)
        for (const Vec2d& q : r) take(q);
    for (const Vec2d& q : frame.interiors) take(q);
    take(frame.uv_min);
    take(frame.uv_max);
    double d0 = frame.levels.front(), d1 = frame.levels.back();
    const double g =
        (std::max({std::fabs(hi.x - lo.x), std::fabs(hi.y - lo.y), std::fabs(d1 - d0)}) + 1.0) *
        0.01;
    lo = {lo.x - g, lo.y - g};
    hi = {hi.x + g, hi.y + g};
    d0 -= g;
    d1 += g;
    std::array<Vec3d, 8> out;
    // Bits 0, 1 and 2 of k pick the high side in u, v and depth: k = 5 gives (hi.x, lo.y) at d1.
    for (int k = 0; k < 8; ++k)
        out[std::size_t(k)] =
            frame.lift({(k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y}, (k & 4) ? d1 : d0);
    return out;
}

} // namespace

// The first and last level have a ring on one side only and return just its points. A corner that
// both rings share is listed twice.
std::vector<Vec2d> cap_plane_breakpoints(const PrismFrame& frame, std::size_t k) {
    const Ring* below = k >= 1 && k - 1 < frame.rings.size() ? &frame.rings[k - 1] : nullptr;
    const Ring* above = k < frame.rings.size() ? &frame.rings[k] : nullptr;
    std::vector<Vec2d> out;
    if (below) out.insert(out.end(), below->begin(), below->end());
    if (above) out.insert(out.end(), above->begin(), above->end());
    if (!below || !above) return out;
    const std::size_t n = below->size(), m = above->size();
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2d p = (*below)[i];
        const Vec2d e = (*below)[(i + 1) % n] - p;
        for (std::size_t j = 0; j < m; ++j) {
            const Vec2d q = (*above)[j];
            const Vec2d f = (*above)[(j + 1) % m] - q;
            // Solves p + e * r = q + f * s. With p = (0, 0), e = (4, 0), q = (1, -1) and f = (0,
            // 2), r = 2 / 8 = 0.25 and s = 4 / 8 = 0.5, which gives (1, 0). Parallel edges are
            // skipped: where they overlap, the ends of the overlap are ring corners and already
            // listed.
            const double den = cross(e, f);
            if (std::fabs(den) < 1e-18) continue;
            double r = cross(q - p, f) / den;
            const double s = cross(q - p, e) / den;
            constexpr double LO = -1e-12, HI = 1.000000000001;
            if (r < LO || r > HI || s < LO || s > HI) continue;
            r = std::clamp(r, 0.0, 1.0);
            // A crossing at either end of the lower ring's edge is a corner already in the list.
            if (r >= 1e-9 && r <= 0.999999999) out.push_back({p.x + e.x * r, p.y + e.y * r});
        }
    }
    return out;
}

// `seams` is indexed like `faces`; a face beyond its end counts as having none.
bool build_face_caps(const PrismFrame& frame, std::span<const PrismFace> faces,
                     std::span<const std::vector<Seam>> seams, std::span<const PTri> host,
                     std::span<const Box3> boxes, std::vector<PTri>& out) {
    std::vector<std::vector<Vec2d>> breakpoints;
    breakpoints.reserve(frame.levels.size());
    for (std::size_t k = 0; k < frame.levels.size(); ++k)
        breakpoints.push_back(cap_plane_breakpoints(frame, k));
    // Every inside question below is asked at a point on a prism face (or just beyond the cap
    // outline), so only the host triangles a ray from the prism's grown box can hit take part.
    const ParityIndex near(parity_reachable(host, boxes, grown_corners(frame)));
    // The faces append to the output as they go; a failure takes back what they appended.
    const std::size_t before = out.size();
    std::vector<BoundaryPoint> boundary;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const std::span<const Seam> on =
            f < seams.size() ? std::span<const Seam>(seams[f]) : std::span<const Seam>();
        const bool ok =
            faces[f].cap
                ? build_cap(frame, faces[f].level_or_slab, breakpoints, on, near, boundary, out)
                : build_side(frame, faces[f], breakpoints, on, near, boundary, out);
        if (!ok) {
            out.resize(before);
            return false;
        }
    }
    return true;
}

} // namespace tessik::geometry::router::voids::prism_cut
