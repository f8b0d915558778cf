/*
 * Computes weld targets that lie exactly on a host plane although they are stored as doubles.
 * exact_on_plane_weld picks a nearby point in floating point, rounds its two frame coordinates to
 * integers, then evaluates the point from those integers without rounding, or gives up.
 * exact_axis_plane_foot handles planes of constant x, y or z by replacing one coordinate. on_plane
 * is the matching membership test.
 */
#include "kernel/plane_weld/lift.hpp"

#include <cmath>

#include "kernel/adaptive.hpp"
#include "tessik/geometry/math/int128.hpp"

namespace tessik::geometry::kernel::plane_weld::lift {

namespace {

// Frame coordinates are snapped to multiples of 2^-20 and kept within [-8, 8].
constexpr double FRAME_SCALE = 0x1p20;
constexpr double FRAME_LIMIT = 0x1p23;
// Corners must be multiples of 2^-16 whose scaled value fits an i64 with room to spare.
constexpr double CORNER_SCALE = 65536.0;
constexpr double CORNER_LIMIT = 9e18;

// v as a signed 128-bit integer, when it is one exactly.
std::optional<i128> exact_integer(double v) {
    // The range test has to come before the cast, because converting an out-of-range double to an
    // integer is undefined.
    if (!std::isfinite(v) || v != std::trunc(v) || !(std::fabs(v) < 0x1p127)) return std::nullopt;
    const i128 n = static_cast<i128>(v);
    if (static_cast<double>(n) != v) return std::nullopt;
    return n;
}

} // namespace

bool on_plane(const Point3& p, const Tri& t) {
    return adaptive::orient3d(p, t[0], t[1], t[2]) == 0.0;
}

std::uint8_t shared_axis(const Tri& t) {
    for (std::uint8_t k = 0; k < 3; ++k)
        if (t[0][k] == t[1][k] && t[0][k] == t[2][k]) return k;
    return NO_AXIS;
}

bool on_target_grid(const Point3& p) {
    for (const double x : p)
        if (!exact_integer(x * 0x1p36)) return false;
    return true;
}

std::optional<Point3> exact_on_plane_weld(const Point3& p, const Tri& t) {
    const Point3& a = t[0];
    const Point3& b = t[1];
    const Point3& c = t[2];
    const Point3 u = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Point3 v = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double uu = (u[0] * u[0] + u[1] * u[1]) + u[2] * u[2];
    const double vv = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
    const double uv = (u[0] * v[0] + u[1] * v[1]) + u[2] * v[2];
    // This is the squared length of u cross v, zero for collinear corners. Rounding from here to A
    // and B only changes which frame point is chosen; any integer pair gives a point on the plane.
    const double den = uu * vv - uv * uv;
    if (den == 0.0 || !std::isfinite(den)) return std::nullopt;
    const Point3 w = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double wu = (w[0] * u[0] + w[1] * u[1]) + w[2] * u[2];
    const double wv = (w[0] * v[0] + w[1] * v[1]) + w[2] * v[2];
    const double alpha = (vv * wu - uv * wv) / den;
    const double beta = (uu * wv - uv * wu) / den;
    // std::round takes halves away from zero.
    const double sa = std::round(alpha * FRAME_SCALE);
    // A beta of 0.3, for example, scales to 314572.8 and snaps to 314573.
    const double sb = std::round(beta * FRAME_SCALE);
    if (!std::isfinite(sa) || !std::isfinite(sb) || std::fabs(sa) > FRAME_LIMIT ||
        std::fabs(sb) > FRAME_LIMIT)
        return std::nullopt;
    const i128 A = static_cast<i128>(sa);
    const i128 B = static_cast<i128>(sb);
    Point3 out{};
    for (int k = 0; k < 3; ++k) {
        const double ak = a[k] * CORNER_SCALE, bk = b[k] * CORNER_SCALE, ck = c[k] * CORNER_SCALE;
        for (const double g : {ak, bk, ck})
            if (!(std::fabs(g) < CORNER_LIMIT) || g != std::trunc(g)) return std::nullopt;
        // Corners count in 2^-16 and A, B in 2^-20, so X counts in 2^-36. With a = 1, b = 3, c = 1
        // on this axis, A = 2^19 (halfway) and B = 0, X is 2^36 + 2^17 x 2^19 = 2^37, which scales
        // back to 2.
        const i128 ia = static_cast<i128>(static_cast<std::int64_t>(ak));
        const i128 ib = static_cast<i128>(static_cast<std::int64_t>(bk));
        const i128 ic = static_cast<i128>(static_cast<std::int64_t>(ck));
        // |corner| < 2^63, |A|, |B| <= 2^23: every term stays below 2^88.
        const i128 X = ia * (i128{1} << 20) + (ib - ia) * A + (ic - ia) * B;
        // X may need more than the 53 significant bits of a double. A rounded coordinate could
        // leave the plane, so the weld is refused unless the round trip returns X.
        const double x = static_cast<double>(X);
        if (static_cast<i128>(x) != X) return std::nullopt;
        out[k] = x * 0x1p-36;
    }
    return out;
}

std::optional<Point3> exact_axis_plane_foot(Point3 p, const Tri& t) {
    const std::uint8_t k = shared_axis(t);
    if (k == NO_AXIS) return std::nullopt;
    // Every corner has this value on axis k, so p lands on the plane with its other two
    // coordinates unchanged. Those must be on the grid as well: a remaining 0.1 gives none.
    p[k] = t[0][k];
    if (!on_target_grid(p)) return std::nullopt;
    return p;
}

} // namespace tessik::geometry::kernel::plane_weld::lift
