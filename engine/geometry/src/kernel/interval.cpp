#include "kernel/interval.hpp"

#include <cmath>
#include <limits>

#include "kernel/writing.hpp"

namespace tessik::geometry::kernel::interval {

namespace {

constexpr std::uint8_t U = UNDECIDED;

RnInterval ex(double x) {
    return RnInterval::exact(x);
}
RnInterval mul(const RnInterval& a, const RnInterval& b) {
    return RnInterval::mul(a, b);
}
// A product with an exact value.
RnInterval mul(const RnInterval& a, double x) {
    return RnInterval::mul(a, ex(x));
}
// The difference of two input coordinates.
RnInterval diff(double x, double y) {
    return sub(ex(x), ex(y));
}

IntervalVec diff3(const Point3& a, const Point3& b) {
    return {diff(a[0], b[0]), diff(a[1], b[1]), diff(a[2], b[2])};
}

// lambda - d * c, component by component.
IntervalVec offset_by(const IntervalVec& lambda, const RnInterval& d, const Point3& c) {
    return {sub(lambda[0], mul(d, c[0])), sub(lambda[1], mul(d, c[1])),
            sub(lambda[2], mul(d, c[2]))};
}

} // namespace

std::uint8_t sign(const RnInterval& v) {
    if (v.lo > 0.0) return static_cast<std::uint8_t>(Sign::Positive);
    if (v.hi < 0.0) return static_cast<std::uint8_t>(Sign::Negative);
    if (v.lo == 0.0 && v.hi == 0.0) return static_cast<std::uint8_t>(Sign::Zero);
    return U;
}

RnInterval idet3(const IntervalVec& a, const IntervalVec& b, const IntervalVec& c) {
    const RnInterval m1 = sub(mul(b[1], c[2]), mul(b[2], c[1]));
    const RnInterval m2 = sub(mul(b[2], c[0]), mul(b[0], c[2]));
    const RnInterval m3 = sub(mul(b[0], c[1]), mul(b[1], c[0]));
    return add(add(mul(a[0], m1), mul(a[1], m2)), mul(a[2], m3));
}

IntervalPlane plane(const Point3& p, const Point3& q, const Point3& r) {
    const IntervalVec e = diff3(q, p), f = diff3(r, p);
    IntervalPlane out;
    out.normal = {sub(mul(e[1], f[2]), mul(e[2], f[1])), sub(mul(e[2], f[0]), mul(e[0], f[2])),
                  sub(mul(e[0], f[1]), mul(e[1], f[0]))};
    out.offset = add(add(mul(ex(p[0]), out.normal[0]), mul(ex(p[1]), out.normal[1])),
                     mul(ex(p[2]), out.normal[2]));
    return out;
}

IntervalLambda lpi_lambda(const Lpi& pt) {
    const IntervalVec dir = diff3(pt.q, pt.p), e = diff3(pt.s, pt.r), f = diff3(pt.t, pt.r),
                      w = diff3(pt.p, pt.r);
    IntervalLambda out;
    out.d = idet3(dir, e, f);
    const RnInterval n = idet3(w, e, f);
    for (int k = 0; k < 3; ++k) out.lambda[k] = sub(mul(ex(pt.p[k]), out.d), mul(dir[k], n));
    return out;
}

IntervalLambda tpi_lambda(const Tpi& pt) {
    const IntervalPlane p1 = plane(pt.planes[0], pt.planes[1], pt.planes[2]);
    const IntervalPlane p2 = plane(pt.planes[3], pt.planes[4], pt.planes[5]);
    const IntervalPlane p3 = plane(pt.planes[6], pt.planes[7], pt.planes[8]);
    IntervalLambda out;
    out.d = idet3(p1.normal, p2.normal, p3.normal);
    for (int k = 0; k < 3; ++k) {
        IntervalVec r1 = p1.normal, r2 = p2.normal, r3 = p3.normal;
        r1[k] = p1.offset;
        r2[k] = p2.offset;
        r3[k] = p3.offset;
        out.lambda[k] = idet3(r1, r2, r3);
    }
    return out;
}

namespace {

IntervalLambda implicit_lambda(const ImplicitPoint& p) {
    return p.index() == 1 ? lpi_lambda(std::get<Lpi>(p)) : tpi_lambda(std::get<Tpi>(p));
}

} // namespace

IntervalLambda lambda_of(const ImplicitPoint& p) {
    if (p.index() == 0) {
        const Point3& c = std::get<Explicit>(p).p;
        return {{ex(c[0]), ex(c[1]), ex(c[2])}, ex(1.0)};
    }
    // The arrangement asks for the boxes of the same intersection points over and over, for
    // every segment, sort and orientation that has them.
    return writing::remembered<implicit_lambda, writing::POINT_MEMO_SLOTS>(p);
}

std::uint8_t indirect_orient2d(const IntervalVec& lambda, const RnInterval& d, const Point3& b,
                               const Point3& c, std::uint8_t axis) {
    const std::uint8_t u = axis_u(axis), v = axis_v(axis);
    const RnInterval e = sub(mul(sub(lambda[u], mul(d, c[u])), diff(b[v], c[v])),
                             mul(sub(lambda[v], mul(d, c[v])), diff(b[u], c[u])));
    return sign_product(sign(e), sign(d));
}

std::uint8_t indirect_orient3d(const IntervalVec& lambda, const RnInterval& d, const Point3& a,
                               const Point3& b, const Point3& c) {
    const RnInterval e = idet3(offset_by(lambda, d, c), diff3(a, c), diff3(b, c));
    return sign_product(sign(e), sign(d));
}

std::uint8_t orient2d_2i(const ImplicitPoint& a, const ImplicitPoint& b, const Point3& c,
                         std::uint8_t axis) {
    return orient2d_2i_given(lambda_of(a), lambda_of(b), c, axis);
}

std::uint8_t orient2d_2i_given(const IntervalLambda& la, const IntervalLambda& lb, const Point3& c,
                               std::uint8_t axis) {
    const std::uint8_t u = axis_u(axis), v = axis_v(axis);
    const RnInterval e =
        sub(mul(sub(la.lambda[u], mul(la.d, c[u])), sub(lb.lambda[v], mul(lb.d, c[v]))),
            mul(sub(la.lambda[v], mul(la.d, c[v])), sub(lb.lambda[u], mul(lb.d, c[u]))));
    return sign_product(sign_product(sign(e), sign(la.d)), sign(lb.d));
}

std::uint8_t orient2d_from_lam_iv(const IntervalLambda& a, const IntervalLambda& b,
                                  const IntervalLambda& c, std::uint8_t axis) {
    const std::uint8_t u = axis_u(axis), v = axis_v(axis);
    const RnInterval t1 = sub(mul(a.d, b.lambda[u]), mul(b.d, a.lambda[u]));
    const RnInterval t2 = sub(mul(a.d, b.lambda[v]), mul(b.d, a.lambda[v]));
    const RnInterval t3 = sub(mul(a.d, c.lambda[u]), mul(c.d, a.lambda[u]));
    const RnInterval t4 = sub(mul(a.d, c.lambda[v]), mul(c.d, a.lambda[v]));
    const RnInterval e = sub(mul(t1, t4), mul(t2, t3));
    // E carries a.d squared, so a.d's sign does not enter.
    return sign_product(sign_product(sign(e), sign(b.d)), sign(c.d));
}

PreparedOrient2d prepare_orient2d(const IntervalLambda& a, const IntervalLambda& b,
                                  std::uint8_t axis) {
    const std::uint8_t u = axis_u(axis), v = axis_v(axis);
    PreparedOrient2d out;
    out.a = a;
    out.t1 = sub(mul(a.d, b.lambda[u]), mul(b.d, a.lambda[u]));
    out.t2 = sub(mul(a.d, b.lambda[v]), mul(b.d, a.lambda[v]));
    out.b_sign = sign(b.d);
    out.axis = axis;
    return out;
}

std::uint8_t orient2d_prepared(const PreparedOrient2d& ab, const IntervalLambda& c) {
    const std::uint8_t u = axis_u(ab.axis), v = axis_v(ab.axis);
    const IntervalLambda& a = ab.a;
    const RnInterval t3 = sub(mul(a.d, c.lambda[u]), mul(c.d, a.lambda[u]));
    const RnInterval t4 = sub(mul(a.d, c.lambda[v]), mul(c.d, a.lambda[v]));
    const RnInterval e = sub(mul(ab.t1, t4), mul(ab.t2, t3));
    return sign_product(sign_product(sign(e), ab.b_sign), sign(c.d));
}

std::uint8_t orient2d_3i(const ImplicitPoint& a, const ImplicitPoint& b, const ImplicitPoint& c,
                         std::uint8_t axis) {
    return orient2d_from_lam_iv(lambda_of(a), lambda_of(b), lambda_of(c), axis);
}

std::uint8_t cmp_lex_from_lam_iv(const IntervalLambda& a, const IntervalLambda& b, int first) {
    for (int k = first; k < 3; ++k) {
        const RnInterval e = sub(mul(a.lambda[k], b.d), mul(b.lambda[k], a.d));
        const std::uint8_t s = sign_product(sign_product(sign(e), sign(a.d)), sign(b.d));
        if (s != static_cast<std::uint8_t>(Sign::Zero)) return s;
    }
    return static_cast<std::uint8_t>(Sign::Zero);
}

std::uint8_t cmp_lex(const ImplicitPoint& a, const ImplicitPoint& b) {
    if (is_explicit(a) && is_explicit(b)) return cmp_lex_given(a, {}, b, {});
    return cmp_lex_given(a, lambda_of(a), b, lambda_of(b));
}

std::uint8_t cmp_lex_given(const ImplicitPoint& a, const IntervalLambda& la, const ImplicitPoint& b,
                           const IntervalLambda& lb) {
    const bool ea = is_explicit(a), eb = is_explicit(b);
    if (ea && eb) {
        const Point3& pa = std::get<Explicit>(a).p;
        const Point3& pb = std::get<Explicit>(b).p;
        for (int k = 0; k < 3; ++k) {
            if (pb[k] > pa[k]) return static_cast<std::uint8_t>(Sign::Negative);
            if (pa[k] > pb[k]) return static_cast<std::uint8_t>(Sign::Positive);
        }
        return static_cast<std::uint8_t>(Sign::Zero);
    }
    for (int k = 0; k < 3; ++k) {
        std::uint8_t s;
        if (eb) {
            const RnInterval e = sub(la.lambda[k], mul(la.d, std::get<Explicit>(b).p[k]));
            s = sign_product(sign(e), sign(la.d));
        } else if (ea) {
            const RnInterval e = sub(mul(lb.d, std::get<Explicit>(a).p[k]), lb.lambda[k]);
            s = sign_product(sign(e), sign(lb.d));
        } else {
            const RnInterval e = sub(mul(la.lambda[k], lb.d), mul(lb.lambda[k], la.d));
            s = sign_product(sign_product(sign(e), sign(la.d)), sign(lb.d));
        }
        if (s != static_cast<std::uint8_t>(Sign::Zero)) return s;
    }
    return static_cast<std::uint8_t>(Sign::Zero);
}

std::uint8_t cmp_along(const ImplicitPoint& a, const ImplicitPoint& b, const Point3& direction) {
    return cmp_along_given(lambda_of(a), lambda_of(b), direction);
}

std::uint8_t cmp_along_given(const IntervalLambda& la, const IntervalLambda& lb,
                             const Point3& direction) {
    const auto dot = [&](const IntervalVec& l) {
        return add(add(mul(l[0], direction[0]), mul(l[1], direction[1])), mul(l[2], direction[2]));
    };
    const RnInterval e = sub(mul(lb.d, dot(la.lambda)), mul(la.d, dot(lb.lambda)));
    return sign_product(sign_product(sign(e), sign(la.d)), sign(lb.d));
}

NearPoint near_point(const IntervalLambda& l) {
    NearPoint out;
    // Past this the products of two differences could overflow; coordinates in metres are far
    // below it.
    constexpr double LARGEST = 1e100;
    const RnInterval& d = l.d;
    if (d.lo == 1.0 && d.hi == 1.0 && l.lambda[0].lo == l.lambda[0].hi &&
        l.lambda[1].lo == l.lambda[1].hi && l.lambda[2].lo == l.lambda[2].hi) {
        // An input point over one: its coordinates themselves.
        for (int k = 0; k < 3; ++k) {
            const double x = l.lambda[k].lo;
            if (!(std::fabs(x) <= LARGEST)) return out; // NaN too
            out.mid[k] = x;
        }
        out.known = true;
        return out;
    }
    // The quotient's bounds over a positive denominator [dl, dh]: a numerator bound below zero is
    // largest in magnitude over dl, one above zero over dh, and the other way round for the upper
    // bound. A negative denominator is that of the negated numerator and denominator.
    const bool negative = d.hi < 0.0;
    if (!(d.lo > 0.0 || negative)) return out; // holds zero, or NaN
    const double dl = negative ? -d.hi : d.lo, dh = negative ? -d.lo : d.hi;
    double radius = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double a = negative ? -l.lambda[k].hi : l.lambda[k].lo;
        const double b = negative ? -l.lambda[k].lo : l.lambda[k].hi;
        // Each quotient is rounded once, so one step outward encloses the exact coordinate.
        const double lo = next_below(a / (a < 0.0 ? dl : dh));
        const double hi = next_above(b / (b < 0.0 ? dh : dl));
        if (!(lo >= -LARGEST && hi <= LARGEST)) return out; // NaN too
        const double mid = 0.5 * (lo + hi);
        out.mid[k] = mid;
        const double reach = hi - mid > mid - lo ? hi - mid : mid - lo;
        radius = std::fmax(radius, next_above(reach));
    }
    out.radius = radius;
    out.known = true;
    return out;
}

namespace {

constexpr double EPS = 0x1p-53;

} // namespace

std::uint8_t orient2d_near(const NearPoint& a, const NearPoint& b, const NearPoint& c,
                           std::uint8_t axis) {
    if (!(a.known && b.known && c.known)) return U;
    const std::uint8_t u = axis_u(axis), v = axis_v(axis);
    const double x1 = b.mid[u] - a.mid[u], y1 = b.mid[v] - a.mid[v];
    const double x2 = c.mid[u] - a.mid[u], y2 = c.mid[v] - a.mid[v];
    const double p1 = x1 * y2, p2 = y1 * x2;
    const double det = p1 - p2;
    // The exact differences are within r_ab and r_ac of the midpoints' ones, so the exact
    // determinant is within r_ab (|x2| + |y2|) + r_ac (|x1| + |y1|) + 2 r_ab r_ac of the
    // midpoints' exact determinant; that one is within (3 + 16 eps) eps (|p1| + |p2|) of `det`
    // (the classic bound of the float orientation). The factors above one cover the few
    // roundings of the bound itself, and the least normal the products that underflow.
    const double r_ab = a.radius + b.radius, r_ac = a.radius + c.radius;
    const double moved = r_ab * (std::fabs(x2) + std::fabs(y2)) +
                         r_ac * (std::fabs(x1) + std::fabs(y1)) + 2.0 * r_ab * r_ac;
    const double rounding = (3.0 + 16.0 * EPS) * EPS * (std::fabs(p1) + std::fabs(p2));
    const double bound = (moved * (1.0 + 16.0 * EPS) + rounding) * (1.0 + 4.0 * EPS) +
                         std::numeric_limits<double>::min();
    if (det > bound) return static_cast<std::uint8_t>(Sign::Positive);
    if (-det > bound) return static_cast<std::uint8_t>(Sign::Negative);
    return U;
}

std::uint8_t cmp_lex_near(const NearPoint& a, const NearPoint& b) {
    if (!(a.known && b.known)) return U;
    const double gap = b.mid[0] - a.mid[0];
    const double r = a.radius + b.radius;
    // The exact gap is within eps |gap| of `gap` and the radii's sum within eps of `r`; the
    // factors cover those and the rounding of the bound.
    const double bound = r * (1.0 + 4.0 * EPS) + 4.0 * EPS * std::fabs(gap);
    if (gap > bound) return static_cast<std::uint8_t>(Sign::Negative);
    if (-gap > bound) return static_cast<std::uint8_t>(Sign::Positive);
    return U;
}

std::uint8_t cmp_along_near(const NearPoint& a, const NearPoint& b, const Point3& direction) {
    if (!(a.known && b.known)) return U;
    double value = 0.0, magnitude = 0.0, reach = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double term = (a.mid[k] - b.mid[k]) * direction[k];
        value += term;
        magnitude += std::fabs(term);
        reach += std::fabs(direction[k]);
    }
    // The exact value is within (r_a + r_b) |direction|_1 of the midpoints' exact one, and that
    // within 4 eps of the magnitude of the rounded terms (three differences, products and sums);
    // the factors above one cover the bound's own roundings, the least normal an underflow.
    const double bound =
        ((a.radius + b.radius) * reach * (1.0 + 8.0 * EPS) + 8.0 * EPS * magnitude) *
            (1.0 + 4.0 * EPS) +
        4.0 * std::numeric_limits<double>::min();
    if (!(bound < std::numeric_limits<double>::infinity())) return U; // NaN too
    if (value > bound) return static_cast<std::uint8_t>(Sign::Positive);
    if (-value > bound) return static_cast<std::uint8_t>(Sign::Negative);
    return U;
}

} // namespace tessik::geometry::kernel::interval
