#include "kernel/coplanar.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/predicates.hpp"
#include "kernel/retriangulate.hpp"

namespace tessik::geometry::kernel::coplanar {

Point3 axis_shift(const Point3& q, std::uint8_t axis) {
    Point3 out = q;
    const double c = q[axis];
    const bool up = !(c >= 0.0);
    const double moved = up ? c + 1.0 : c - 1.0;
    // Far from zero the unit is lost in rounding; one f64 step keeps the point distinct, and an
    // infinity steps to the largest finite value of its sign.
    out[axis] = moved != c ? moved
                           : std::nextafter(c, up ? std::numeric_limits<double>::infinity()
                                                  : -std::numeric_limits<double>::infinity());
    return out;
}

bool point_in_tri(const ImplicitPoint& x, const Tri& t, std::uint8_t axis, Sign orientation) {
    if (orientation == Sign::Zero) return true;
    const Sign outside = flip(orientation);
    for (int i = 0; i < 3; ++i) {
        const ImplicitPoint a = Explicit{t[i]}, b = Explicit{t[(i + 1) % 3]};
        if (predicates::orient2d_any(a, b, x, axis) == outside) return false;
    }
    return true;
}

bool contains_projected_point(const Tri& t, const Point3& q) {
    const auto [axis, orientation] = retriangulate::projection_axis(t[0], t[1], t[2]);
    if (axis == retriangulate::DEGENERATE_AXIS) return false;
    const Sign outside = flip(orientation);
    for (int i = 0; i < 3; ++i)
        if (predicates::orient2d(t[i], t[(i + 1) % 3], q, axis) == outside) return false;
    return true;
}

ImplicitPoint on_host_plane(const Point3& q, const Tri& host, std::uint8_t axis) {
    if (predicates::orient3d(q, host[0], host[1], host[2]) == Sign::Zero) return Explicit{q};
    return Lpi{q, axis_shift(q, axis), host[0], host[1], host[2]};
}

std::vector<ImplicitPoint> clip_seg(const Tri& host, const Point3& e, const Point3& f,
                                    std::uint8_t axis) {
    std::vector<ImplicitPoint> out;
    const Point3 e_shift = axis_shift(e, axis);
    for (int i = 0; i < 3; ++i) {
        const Point3 &p = host[i], &q = host[(i + 1) % 3];
        const Sign o1 = predicates::orient2d(e, f, p, axis);
        const Sign o2 = predicates::orient2d(e, f, q, axis);
        if (o1 == Sign::Zero || o2 == Sign::Zero || o1 == o2) continue;
        const Sign o3 = predicates::orient2d(p, q, e, axis);
        const Sign o4 = predicates::orient2d(p, q, f, axis);
        if (o3 == Sign::Zero || o4 == Sign::Zero || o3 == o4) continue;
        // The host edge's line met with the vertical plane through the clipped edge.
        out.push_back(Lpi{p, q, e, f, e_shift});
    }
    return out;
}

namespace {

// The host vertices lying strictly inside the segment (e, f) in the projection, ordered from e.
// Collinear points are ordered by a coordinate that changes along the segment, so only exact
// comparisons of input values decide.
std::vector<Point3> vertices_on_segment(const Tri& host, const Point3& e, const Point3& f,
                                        std::uint8_t axis) {
    const Point2 pe = predicates::project(e, axis), pf = predicates::project(f, axis);
    const int k = pe[0] != pf[0] ? 0 : 1;
    const bool rising = pf[k] > pe[k];
    std::vector<Point3> out;
    for (const Point3& v : host) {
        if (predicates::orient2d(e, f, v, axis) != Sign::Zero) continue;
        const Point2 pv = predicates::project(v, axis);
        if (rising ? !(pe[k] < pv[k] && pv[k] < pf[k]) : !(pf[k] < pv[k] && pv[k] < pe[k]))
            continue;
        out.push_back(v);
    }
    std::sort(out.begin(), out.end(), [&](const Point3& a, const Point3& b) {
        const double ka = predicates::project(a, axis)[k], kb = predicates::project(b, axis)[k];
        return rising ? ka < kb : ka > kb;
    });
    return out;
}

} // namespace

std::optional<SupportedClip> clip_supported(const Tri& host, std::uint8_t axis, Sign orientation,
                                            const Point3& e, const Point3& f) {
    const bool e_in = point_in_tri(Explicit{e}, host, axis, orientation);
    const bool f_in = point_in_tri(Explicit{f}, host, axis, orientation);
    const std::vector<ImplicitPoint> crossings = clip_seg(host, e, f, axis);
    const Tri support = {e, f, axis_shift(e, axis)};
    if (e_in && f_in)
        return SupportedClip{on_host_plane(e, host, axis), on_host_plane(f, host, axis), support};
    if (!crossings.empty() && (e_in || f_in)) {
        if (e_in) return SupportedClip{on_host_plane(e, host, axis), crossings[0], support};
        return SupportedClip{crossings[0], on_host_plane(f, host, axis), support};
    }
    if (crossings.size() >= 2) return SupportedClip{crossings[0], crossings[1], support};
    // An edge that enters or leaves the host through a host vertex crosses no edge properly
    // there, yet part of it lies inside: without its clip the overlap's outline would lose a
    // side. The vertex is the missing end.
    const std::vector<Point3> through = vertices_on_segment(host, e, f, axis);
    if (through.empty()) return std::nullopt;
    if (e_in) return SupportedClip{on_host_plane(e, host, axis), Explicit{through.back()}, support};
    if (f_in)
        return SupportedClip{Explicit{through.front()}, on_host_plane(f, host, axis), support};
    if (crossings.size() == 1)
        return SupportedClip{crossings[0], Explicit{through.front()}, support};
    return std::nullopt;
}

OnPlane on_plane_indices(const std::array<Sign, 3>& signs) {
    OnPlane out;
    for (std::uint8_t i = 0; i < 3; ++i)
        if (signs[i] == Sign::Zero) out.index[out.count++] = i;
    return out;
}

} // namespace tessik::geometry::kernel::coplanar
