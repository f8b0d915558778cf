#include "kernel/predicates.hpp"

#include "kernel/adaptive.hpp"
#include "kernel/fixed.hpp"
#include "kernel/interval.hpp"
#include "kernel/rational.hpp"
#include "progress.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::predicates {

namespace {

constexpr std::uint8_t U = UNDECIDED;

// The first decided answer of the interval stage, then (charged, unless `charge` is false) the
// fixed-width stage, then the rationals.
template <bool charge = true, class Interval, class Fixed, class Rational>
Sign staged(const Interval& iv, const Fixed& fx, const Rational& rq) {
    std::uint8_t s = iv();
    if (s != U) return static_cast<Sign>(s);
    if constexpr (charge) charge_escalation();
    s = fx();
    if (s != U) return static_cast<Sign>(s);
    return rq();
}

// a implicit, b and c explicit.
template <bool charge>
Sign indirect_orient2d(const ImplicitPoint& a, const Point3& b, const Point3& c,
                       std::uint8_t axis) {
    const interval::IntervalLambda lam = interval::lambda_of(a);
    return staged<charge>(
        [&] { return interval::indirect_orient2d(lam.lambda, lam.d, b, c, axis); },
        [&] { return fixed::indirect_orient2d(a, b, c, axis); },
        [&] {
            if (a.index() == 1) return rational::lpi_orient2d(std::get<Lpi>(a), b, c, axis);
            return rational::tpi_orient2d(std::get<Tpi>(a), b, c, axis);
        });
}

// Whether x, y and z are a, b and c in some order.
bool same_corners(const Point3& x, const Point3& y, const Point3& z, const Point3& a,
                  const Point3& b, const Point3& c) {
    const auto at = [&](const Point3& v) { return v == a ? 0 : v == b ? 1 : v == c ? 2 : -1; };
    const int i = at(x), j = at(y), k = at(z);
    return i >= 0 && j >= 0 && k >= 0 && i != j && j != k && i != k;
}

bool one_of(const Point3& v, const Point3& a, const Point3& b, const Point3& c) {
    return v == a || v == b || v == c;
}

// Whether the implicit point p is on the plane through a, b and c by how it is written: a
// line-plane point of that plane or of a line through two of those points, or a three-plane
// point with that plane among its three. Boolean cuts ask this of their own intersection points
// over and over (a segment's ends on its triangles' planes, a piece's corners on a face), and a
// zero is what the interval stage can never decide. The point must also exist, which the caller
// reads from its denominator.
bool written_on_plane(const ImplicitPoint& p, const Point3& a, const Point3& b, const Point3& c) {
    if (const Lpi* l = std::get_if<Lpi>(&p))
        return (l->p != l->q && one_of(l->p, a, b, c) && one_of(l->q, a, b, c)) ||
               same_corners(l->r, l->s, l->t, a, b, c);
    const auto& q = std::get<Tpi>(p).planes;
    return same_corners(q[0], q[1], q[2], a, b, c) || same_corners(q[3], q[4], q[5], a, b, c) ||
           same_corners(q[6], q[7], q[8], a, b, c);
}

// p implicit, a, b and c explicit.
template <bool charge>
Sign indirect_orient3d(const ImplicitPoint& p, const Point3& pa, const Point3& pb,
                       const Point3& pc) {
    const interval::IntervalLambda lam = interval::lambda_of(p);
    if ((lam.d.lo > 0.0 || lam.d.hi < 0.0) && written_on_plane(p, pa, pb, pc)) {
        // The exact answer is zero; the interval stage would have left it open and taken the
        // escalation unit, which is taken here as well.
        if constexpr (charge) charge_escalation();
        return Sign::Zero;
    }
    return staged<charge>(
        [&] { return interval::indirect_orient3d(lam.lambda, lam.d, pa, pb, pc); },
        [&] { return fixed::indirect_orient3d(p, pa, pb, pc); },
        [&] {
            if (p.index() == 1) return rational::lpi_orient3d(std::get<Lpi>(p), pa, pb, pc);
            return rational::tpi_orient3d(std::get<Tpi>(p), pa, pb, pc);
        });
}

} // namespace

Sign orient2d(const Point3& a, const Point3& b, const Point3& c, std::uint8_t axis) {
    return sign_of(adaptive::orient2d(project(a, axis), project(b, axis), project(c, axis)));
}

Sign orient3d(const Point3& p, const Point3& a, const Point3& b, const Point3& c) {
    return sign_of(adaptive::orient3d(p, a, b, c));
}

bool on_plane_as_written(const ImplicitPoint& p, const Point3& a, const Point3& b,
                         const Point3& c) {
    if (is_explicit(p)) return one_of(explicit_coord(p), a, b, c);
    if (!written_on_plane(p, a, b, c)) return false;
    const RnInterval d = interval::lambda_of(p).d;
    return d.lo > 0.0 || d.hi < 0.0;
}

void charge_escalation() {
    budget::tick();
    if (budget::ELEM_COUNT % 4096 == 0) progress::poll();
}

void charge_escalations(std::uint64_t units) {
    for (std::uint64_t u = 0; u < units; ++u) charge_escalation();
}

Sign orient2d(const ImplicitPoint& a, const ImplicitPoint& b, const ImplicitPoint& c,
              std::uint8_t axis) {
    const bool ea = is_explicit(a), eb = is_explicit(b), ec = is_explicit(c);
    if (ea && eb && ec)
        return orient2d(explicit_coord(a), explicit_coord(b), explicit_coord(c), axis);
    if (!ea && eb && ec)
        return indirect_orient2d<true>(a, explicit_coord(b), explicit_coord(c), axis);
    return orient2d_any(a, b, c, axis);
}

ImplicitFirst implicit_first(const bool is_explicit_point[3]) {
    ImplicitFirst out{};
    int n = 0;
    for (int i = 0; i < 3; ++i)
        if (!is_explicit_point[i]) out.order[n++] = i;
    for (int i = 0; i < 3; ++i)
        if (is_explicit_point[i]) {
            out.order[n++] = i;
            ++out.explicit_count;
        }
    const int* o = out.order;
    out.odd = ((o[0] > o[1]) != (o[0] > o[2])) != (o[1] > o[2]);
    return out;
}

Sign orient2d_any(const ImplicitPoint& a, const ImplicitPoint& b, const ImplicitPoint& c,
                  std::uint8_t axis) {
    const ImplicitPoint* in[3] = {&a, &b, &c};
    const bool explicit_points[3] = {is_explicit(a), is_explicit(b), is_explicit(c)};
    const ImplicitFirst first = implicit_first(explicit_points);
    const ImplicitPoint& p = *in[first.order[0]];
    const ImplicitPoint& q = *in[first.order[1]];
    const ImplicitPoint& r = *in[first.order[2]];
    const int explicit_count = first.explicit_count;
    Sign s;
    if (explicit_count >= 2) {
        s = orient2d(p, q, r, axis);
    } else if (explicit_count == 1) {
        const Point3& rc = explicit_coord(r);
        s = staged([&] { return interval::orient2d_2i(p, q, rc, axis); },
                   [&] { return fixed::orient2d_2i(p, q, rc, axis); },
                   [&] { return rational::orient2d_2i(p, q, rc, axis); });
    } else {
        s = staged([&] { return interval::orient2d_3i(p, q, r, axis); },
                   [&] { return fixed::orient2d_3i(p, q, r, axis); },
                   [&] { return rational::orient2d_3i(p, q, r, axis); });
    }
    return first.odd ? flip(s) : s;
}

Sign orient3d(const ImplicitPoint& p, const ImplicitPoint& a, const ImplicitPoint& b,
              const ImplicitPoint& c) {
    if (!is_explicit(a) || !is_explicit(b) || !is_explicit(c))
        return rational::orient3d_points(p, a, b, c);
    const Point3 &pa = explicit_coord(a), &pb = explicit_coord(b), &pc = explicit_coord(c);
    if (is_explicit(p)) {
        // A corner of the plane is on it: the float filter cannot see that exact zero.
        if (one_of(explicit_coord(p), pa, pb, pc)) return Sign::Zero;
        return orient3d(explicit_coord(p), pa, pb, pc);
    }
    return indirect_orient3d<true>(p, pa, pb, pc);
}

Sign orient3d_uncharged(const ImplicitPoint& p, const Point3& a, const Point3& b, const Point3& c) {
    if (is_explicit(p)) {
        if (one_of(explicit_coord(p), a, b, c)) return Sign::Zero;
        return orient3d(explicit_coord(p), a, b, c);
    }
    return indirect_orient3d<false>(p, a, b, c);
}

Sign orient2d_uncharged(const ImplicitPoint& a, const Point3& b, const Point3& c,
                        std::uint8_t axis) {
    if (is_explicit(a)) return orient2d(explicit_coord(a), b, c, axis);
    return indirect_orient2d<false>(a, b, c, axis);
}

} // namespace tessik::geometry::kernel::predicates
