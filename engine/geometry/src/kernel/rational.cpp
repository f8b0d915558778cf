/*
 * Computes orientation signs, order comparisons and coordinates of explicit and implicit points
 * without rounding. Each point is first turned into a homogeneous pair, lambda and d, and most
 * predicates work on that pair without dividing: they take the sign of a determinant scaled by the
 * denominators and then correct it by the denominators' signs. The variants ending in _given start
 * from pairs the caller already holds, so they save that first step. Division is left to the
 * functions that return coordinates and to orient3d_points, which must rule out a zero d
 * beforehand.
 */
#include "kernel/rational.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tessik::geometry::kernel::rational {

namespace {

using R = ExactRational;

// lambda - d * c.
ExactPoint offset_by(const ExactPoint& lambda, const R& d, const ExactPoint& c) {
    // This is d times the vector from c to the point. With lambda 6, d 2 and c 1 a coordinate
    // gives 4, which is 2 * (3 - 1).
    return {lambda[0] - d * c[0], lambda[1] - d * c[1], lambda[2] - d * c[2]};
}

ExactPoint cross(const ExactPoint& u, const ExactPoint& v) {
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

R dot(const ExactPoint& a, const ExactPoint& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

bool is_zero(const R& v) {
    return v.sign() == Sign::Zero;
}

// The caller must have excluded a zero d.
ExactPoint divide(const RationalLambda& l) {
    return {l.lambda[0] / l.d, l.lambda[1] / l.d, l.lambda[2] / l.d};
}

} // namespace

ExactRational exact(double x) {
    if (!std::isfinite(x)) {
        std::fputs("kernel: non-finite coordinate reached the exact predicate\n", stderr);
        std::abort();
    }
    // The double's binary value is taken as it is, so 0.1 enters as the nearest double and not as
    // one tenth.
    return ExactRational(x);
}

ExactPoint vec(const Point3& p) {
    return {exact(p[0]), exact(p[1]), exact(p[2])};
}

ExactPoint sub3(const ExactPoint& a, const ExactPoint& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

ExactRational det3(const ExactPoint& a, const ExactPoint& b, const ExactPoint& c) {
    return dot(a, cross(b, c));
}

ExactPoint average(std::span<const Point3> points, std::size_t n) {
    ExactPoint sum{R(0.0), R(0.0), R(0.0)};
    // Only the first n points are read; the Tpi callers pass all their plane points with n = 3 to
    // get the first plane alone.
    for (std::size_t i = 0; i < n; ++i) {
        const ExactPoint v = vec(points[i]);
        for (int k = 0; k < 3; ++k) sum[k] = sum[k] + v[k];
    }
    const R count(static_cast<double>(n));
    return {sum[0] / count, sum[1] / count, sum[2] / count};
}

RationalLambda lpi_lambda(const Lpi& pt) {
    const ExactPoint p = vec(pt.p), q = vec(pt.q), r = vec(pt.r), s = vec(pt.s), t = vec(pt.t);
    const ExactPoint dir = sub3(q, p), u = sub3(s, r), v = sub3(t, r), w = sub3(p, r);
    RationalLambda out;
    // The line p + x * dir meets the plane at x = -n / d, and multiplying by d gives lambda = d *
    // p - n * dir. For p.z = 4, q.z = 2 and the plane z = 1 with u x v = (0, 0, 1), d is -2, n is
    // 3 and lambda.z is -8 + 6 = -2, so z is 1. d is zero when the line is parallel to the plane,
    // p equals q, or r, s and t are collinear.
    out.d = det3(dir, u, v);
    const R n = det3(w, u, v);
    for (int k = 0; k < 3; ++k) out.lambda[k] = out.d * p[k] - n * dir[k];
    return out;
}

RationalLambda tpi_lambda(const Tpi& pt) {
    std::array<ExactPoint, 3> normals;
    ExactPoint offsets;
    for (int i = 0; i < 3; ++i) {
        const ExactPoint p = vec(pt.planes[3 * i]), q = vec(pt.planes[3 * i + 1]),
                         r = vec(pt.planes[3 * i + 2]);
        normals[i] = cross(sub3(q, p), sub3(r, p));
        offsets[i] = dot(normals[i], p);
    }
    RationalLambda out;
    out.d = det3(normals[0], normals[1], normals[2]);
    // Cramer's rule on normal . x = offset: column k of the normals is replaced by the offsets,
    // from a fresh copy each time. With normals (2, 0, 0), (0, 1, 0), (0, 0, 1) and a first offset
    // of 6, d is 2 and lambda.x is 6, so x is 3. Dependent normals, as from two parallel planes or
    // a plane of collinear points, make d zero.
    for (int k = 0; k < 3; ++k) {
        std::array<ExactPoint, 3> m = normals;
        for (int i = 0; i < 3; ++i) m[i][k] = offsets[i];
        out.lambda[k] = det3(m[0], m[1], m[2]);
    }
    return out;
}

RationalLambda lambda_of(const ImplicitPoint& p) {
    // The case numbers follow the order of the alternatives in ImplicitPoint and must change with
    // it. An explicit point gets d = 1, so it fits the same formulas as the others.
    switch (p.index()) {
    case 0:
        return {vec(std::get<Explicit>(p).p), R(1.0)};
    case 1:
        return lpi_lambda(std::get<Lpi>(p));
    default:
        return tpi_lambda(std::get<Tpi>(p));
    }
}

ExactPoint lpi_point(const Lpi& p) {
    const RationalLambda l = lpi_lambda(p);
    // A degenerate point still gets coordinates: p = (0, 0, 0) and q = (2, 4, 6) give (1, 2, 3).
    if (is_zero(l.d)) {
        const std::array<Point3, 2> line = {p.p, p.q};
        return average(line, 2);
    }
    return divide(l);
}

ExactPoint tpi_point(const Tpi& p) {
    const RationalLambda l = tpi_lambda(p);
    if (is_zero(l.d)) return average(p.planes, 3);
    return divide(l);
}

// The fallbacks here must stay the same as in lpi_point and tpi_point, or the same point would get
// different coordinates depending on the route taken.
ExactPoint point_of_given(const ImplicitPoint& p, const RationalLambda& l) {
    switch (p.index()) {
    case 0:
        return vec(std::get<Explicit>(p).p);
    case 1:
        if (is_zero(l.d)) {
            const std::array<Point3, 2> line = {std::get<Lpi>(p).p, std::get<Lpi>(p).q};
            return average(line, 2);
        }
        return divide(l);
    default:
        if (is_zero(l.d)) return average(std::get<Tpi>(p).planes, 3);
        return divide(l);
    }
}

ExactPoint point_of(const ImplicitPoint& p) {
    switch (p.index()) {
    case 0:
        return vec(std::get<Explicit>(p).p);
    case 1:
        return lpi_point(std::get<Lpi>(p));
    default:
        return tpi_point(std::get<Tpi>(p));
    }
}

Sign orient2d_2i(const ImplicitPoint& a, const ImplicitPoint& b, const Point3& c,
                 std::uint8_t axis) {
    return orient2d_2i_given(lambda_of(a), lambda_of(b), c, axis);
}

Sign orient2d_2i_given(const RationalLambda& la, const RationalLambda& lb, const Point3& c,
                       std::uint8_t axis) {
    const ExactPoint ec = vec(c);
    const std::uint8_t u = axis_u(axis), v = axis_v(axis);
    // Taken about c, each product carries both denominators, so e is la.d * lb.d times the true
    // determinant. A negative e with one negative denominator therefore means Positive.
    const R e = (la.lambda[u] - la.d * ec[u]) * (lb.lambda[v] - lb.d * ec[v]) -
                (la.lambda[v] - la.d * ec[v]) * (lb.lambda[u] - lb.d * ec[u]);
    return sign_product(sign_product(e.sign(), la.d.sign()), lb.d.sign());
}

Sign orient2d_3i(const ImplicitPoint& a, const ImplicitPoint& b, const ImplicitPoint& c,
                 std::uint8_t axis) {
    return orient2d_3i_given(lambda_of(a), lambda_of(b), lambda_of(c), axis);
}

Sign orient2d_3i_given(const RationalLambda& la, const RationalLambda& lb, const RationalLambda& lc,
                       std::uint8_t axis) {
    const std::uint8_t u = axis_u(axis), v = axis_v(axis);
    // Taken about a, since no point is explicit; the factors are la.d * lb.d * (b - a) and la.d *
    // lc.d * (c - a). A degenerate a still gives Zero: with la.d zero both products become lb.d *
    // lc.d * la.lambda[u] * la.lambda[v] and cancel.
    const R e =
        (la.d * lb.lambda[u] - lb.d * la.lambda[u]) * (la.d * lc.lambda[v] - lc.d * la.lambda[v]) -
        (la.d * lb.lambda[v] - lb.d * la.lambda[v]) * (la.d * lc.lambda[u] - lc.d * la.lambda[u]);
    // a's denominator enters squared.
    return sign_product(sign_product(e.sign(), lb.d.sign()), lc.d.sign());
}

Sign indirect_orient2d(const ExactPoint& lambda, const ExactRational& d, const Point3& b,
                       const Point3& c, std::uint8_t axis) {
    const ExactPoint eb = vec(b), ec = vec(c);
    const std::uint8_t u = axis_u(axis), v = axis_v(axis);
    const R e =
        (lambda[u] - d * ec[u]) * (eb[v] - ec[v]) - (lambda[v] - d * ec[v]) * (eb[u] - ec[u]);
    return sign_product(e.sign(), d.sign());
}

Sign indirect_orient3d(const ExactPoint& lambda, const ExactRational& d, const Point3& a,
                       const Point3& b, const Point3& c) {
    const ExactPoint ea = vec(a), eb = vec(b), ec = vec(c);
    // Only the first row is scaled by d, so one sign correction is enough.
    const R e = det3(offset_by(lambda, d, ec), sub3(ea, ec), sub3(eb, ec));
    return sign_product(e.sign(), d.sign());
}

Sign lpi_orient2d(const Lpi& p, const Point3& b, const Point3& c, std::uint8_t axis) {
    const RationalLambda l = lpi_lambda(p);
    return indirect_orient2d(l.lambda, l.d, b, c, axis);
}

Sign tpi_orient2d(const Tpi& p, const Point3& b, const Point3& c, std::uint8_t axis) {
    const RationalLambda l = tpi_lambda(p);
    return indirect_orient2d(l.lambda, l.d, b, c, axis);
}

Sign lpi_orient3d(const Lpi& p, const Point3& a, const Point3& b, const Point3& c) {
    const RationalLambda l = lpi_lambda(p);
    return indirect_orient3d(l.lambda, l.d, a, b, c);
}

Sign tpi_orient3d(const Tpi& p, const Point3& a, const Point3& b, const Point3& c) {
    const RationalLambda l = tpi_lambda(p);
    return indirect_orient3d(l.lambda, l.d, a, b, c);
}

Sign orient3d_points(const ImplicitPoint& p, const ImplicitPoint& a, const ImplicitPoint& b,
                     const ImplicitPoint& c) {
    std::array<ExactPoint, 4> pts;
    const ImplicitPoint* in[4] = {&p, &a, &b, &c};
    for (int i = 0; i < 4; ++i) {
        RationalLambda l = lambda_of(*in[i]);
        // The points are made one by one, so a degenerate one ends the call before the later ones
        // are computed. After the division no denominator signs are left to correct.
        if (is_zero(l.d)) return Sign::Zero;
        pts[i] = divide(l);
    }
    return det3(sub3(pts[0], pts[3]), sub3(pts[1], pts[3]), sub3(pts[2], pts[3])).sign();
}

// p is already Cartesian, so no d enters. A degenerate point that point_of replaced by a centroid
// gets the centroid's sign here, where indirect_orient2d would answer Zero.
Sign orient2d_exact_pt(const ExactPoint& p, const Point3& b, const Point3& c, std::uint8_t axis) {
    const ExactPoint eb = vec(b), ec = vec(c);
    const std::uint8_t u = axis_u(axis), v = axis_v(axis);
    return ((p[u] - ec[u]) * (eb[v] - ec[v]) - (p[v] - ec[v]) * (eb[u] - ec[u])).sign();
}

Sign orient3d_exact_pt(const ExactPoint& p, const Point3& a, const Point3& b, const Point3& c) {
    const ExactPoint ea = vec(a), eb = vec(b), ec = vec(c);
    return det3(sub3(p, ec), sub3(ea, ec), sub3(eb, ec)).sign();
}

Sign cmp_lex(const ImplicitPoint& a, const ImplicitPoint& b) {
    return cmp_lex_given(lambda_of(a), is_explicit(a), lambda_of(b), is_explicit(b));
}

// The flags only save multiplications by a d of 1, so they may be set only for a lambda whose d is
// 1. For an explicit a at x = 3 and b with lambda -8 and d -2, that is x = 4, the difference is -6
// + 8 = 2; the negative d flips it to Negative, so a comes first.
Sign cmp_lex_given(const RationalLambda& la, bool ea, const RationalLambda& lb, bool eb) {
    for (int k = 0; k < 3; ++k) {
        Sign s;
        if (ea && eb)
            s = (la.lambda[k] - lb.lambda[k]).sign();
        else if (eb)
            s = sign_product((la.lambda[k] - la.d * lb.lambda[k]).sign(), la.d.sign());
        else if (ea)
            s = sign_product((la.lambda[k] * lb.d - lb.lambda[k]).sign(), lb.d.sign());
        else
            s = sign_product(
                sign_product((la.lambda[k] * lb.d - lb.lambda[k] * la.d).sign(), la.d.sign()),
                lb.d.sign());
        if (s != Sign::Zero) return s;
    }
    return Sign::Zero;
}

Sign cmp_along(const ImplicitPoint& a, const ImplicitPoint& b, const Point3& direction) {
    const RationalLambda la = lambda_of(a), lb = lambda_of(b);
    const ExactPoint delta = vec(direction);
    // Both dot products are brought to the common denominator la.d * lb.d. The direction need not
    // have unit length, as only the sign is used; a zero direction or a degenerate point gives
    // Zero.
    const R e = dot(la.lambda, delta) * lb.d - dot(lb.lambda, delta) * la.d;
    return sign_product(sign_product(e.sign(), la.d.sign()), lb.d.sign());
}

} // namespace tessik::geometry::kernel::rational
