/*
 * Decides in exact arithmetic whether two contacts, the point or segment where a triangle meets an
 * axis plane, lie further apart than the weld tolerance. Body carries the tolerance, contact cuts
 * the triangle, and either_direction_escapes measures the end points of each contact against the
 * other.
 */
#include "kernel/plane_weld/contact_stability.hpp"

#include <cmath>

namespace tessik::geometry::kernel::plane_weld::contact_stability {

namespace {

using R = ExactRational;

R abs(const R& v) {
    return v.sign() == Sign::Negative ? R(0.0) - v : v;
}
// a > b.
bool greater(const R& a, const R& b) {
    return (a - b).sign() == Sign::Positive;
}

} // namespace

// Uses the same 2^-22 and 2^-13 as near_band::tol2, so changing one side alone makes the two
// tolerances disagree. Non-finite or negative scales give nothing.
std::optional<Body> Body::create(const NearBand& scale) {
    const double s[3] = {scale.x, scale.y, scale.z};
    Body body;
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(s[k]) || s[k] < 0.0) return std::nullopt;
        body.per_axis[k] = R(s[k]) * R(0x1p-22);
    }
    body.radius = R(0x1p-13);
    return body;
}

std::optional<Contact> contact(const std::array<ExactPoint, 3>& t, std::uint8_t axis,
                               const ExactRational& c) {
    const R h[3] = {t[0][axis] - c, t[1][axis] - c, t[2][axis] - c};
    // A triangle lying in the plane meets it in an area, not a segment, so it has no contact.
    if (h[0].sign() == Sign::Zero && h[1].sign() == Sign::Zero && h[2].sign() == Sign::Zero)
        return std::nullopt;
    Contact points;
    const auto add = [&](ExactPoint p) {
        for (const ExactPoint& q : points)
            if (q[0] == p[0] && q[1] == p[1] && q[2] == p[2]) return;
        points.push_back(std::move(p));
    };
    // Walks the edges by the signs of their end heights. Heights 1, -3, 0 cross the first edge at
    // f = 1 / (1 + 3) = 1/4 and add the third corner itself, giving two points. Corners on the
    // plane are not crossings, as their sign product is not negative.
    for (int j = 0; j < 3; ++j) {
        const int m = (j + 1) % 3;
        if (h[j].sign() == Sign::Zero) add(t[j]);
        if (sign_product(h[j].sign(), h[m].sign()) == Sign::Negative) {
            const R f = h[j] / (h[j] - h[m]);
            add({t[j][0] + f * (t[m][0] - t[j][0]), t[j][1] + f * (t[m][1] - t[j][1]),
                 t[j][2] + f * (t[m][2] - t[j][2])});
        }
    }
    if (points.empty() || points.size() == 3) return std::nullopt;
    return points;
}

ExactPoint sub(const ExactPoint& a, const ExactPoint& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

ExactRational dot(const ExactPoint& a, const ExactPoint& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Needs a non-empty contact. The foot is the point of the segment nearest to p, with t clamped to
// 0..1 so that it stays between the ends.
bool endpoint_escapes(const ExactPoint& p, const Contact& c, const Body& body) {
    ExactPoint foot = c[0];
    if (c.size() >= 2) {
        const ExactPoint d = sub(c[1], c[0]);
        const R dd = dot(d, d);
        if (dd.sign() == Sign::Zero) return false;
        R t = dot(sub(p, c[0]), d) / dd;
        if (t.sign() == Sign::Negative)
            t = R(0.0);
        else if (greater(t, R(1.0)))
            t = R(1.0);
        foot = {c[0][0] + t * d[0], c[0][1] + t * d[1], c[0][2] + t * d[2]};
    }
    const ExactPoint v = sub(p, foot);
    const R vv = dot(v, v);
    if (vv.sign() == Sign::Zero) return false;
    const R w =
        abs(v[0]) * body.per_axis[0] + abs(v[1]) * body.per_axis[1] + abs(v[2]) * body.per_axis[2];
    // Compares vv with max(w^2 / vv, radius^2), multiplied through by vv to avoid the division.
    // For v = (0, 0, 2^-12) and z scale 512, vv^2 = 2^-48 exceeds 2^-50 on both counts, so p
    // escapes; a distance exactly at the limit does not.
    const R floor2vv = body.radius * body.radius * vv;
    const R ww = w * w;
    return greater(vv * vv, greater(ww, floor2vv) ? ww : floor2vv);
}

// One direction is not enough: a short segment inside a long one has both ends on it, while the
// long one's ends may lie far away.
bool either_direction_escapes(const Contact& a, const Contact& b, const Body& body) {
    for (const ExactPoint& p : a)
        if (endpoint_escapes(p, b, body)) return true;
    for (const ExactPoint& p : b)
        if (endpoint_escapes(p, a, body)) return true;
    return false;
}

} // namespace tessik::geometry::kernel::plane_weld::contact_stability
