// Notation: a and b are the two triangles, a0..a2 and b0..b2 their corners; nA and nB their
// f64 normals (x1 - x0) x (x2 - x0). A plane interval is the part of one triangle on the other's
// plane, made of corners and line-plane points (LPI) whose line always starts at the corner that
// lies alone on its side. Outcomes are ordered along d = nA x nB, rounded to small integers so
// that the fixed-width comparison usually decides.
#include "kernel/tritri.hpp"

#include <array>
#include <cmath>
#include <span>
#include <utility>

#include "kernel/adaptive.hpp"
#include "kernel/arrangement/classify/surface.hpp"
#include "kernel/coincident.hpp"
#include "kernel/coplanar.hpp"
#include "kernel/fixed.hpp"
#include "kernel/interval.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::tritri {

namespace {

Point3 sub(const Point3& a, const Point3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Point3 cross(const Point3& u, const Point3& v) {
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

double dot(const Point3& u, const Point3& v) {
    return (u[0] * v[0] + u[1] * v[1]) + u[2] * v[2];
}

Point3 normal(const Tri& t) {
    return cross(sub(t[1], t[0]), sub(t[2], t[0]));
}

bool finite(const Tri& t) {
    for (const Point3& c : t)
        for (double x : c)
            if (!std::isfinite(x)) return false;
    return true;
}

// Whether one triangle's corners all lie within the near band of the other's plane.
bool near_coplanar(const Tri& a, const Tri& b, const NearBand& s) {
    const Point3 na = normal(a);
    const Point3 nb = normal(b);
    const double la = dot(na, na);
    const double lb = dot(nb, nb);
    if (!(la > 0.0 && std::isfinite(la) && lb > 0.0 && std::isfinite(lb))) return false;
    return arrangement::classify::surface::whole_cell_band(b, a, na, s) ||
           arrangement::classify::surface::whole_cell_band(a, b, nb, s);
}

// The parallel-plane certificate of a scoped pair whose normals lie within 45 degrees: it costs
// one budget unit, so it is skipped once the budget refuses.
bool parallel_certificate(const Tri& a, const Tri& b, const NearBand& scope) {
    if (!coincident::coincident_planes(normal(a), normal(b))) return false;
    if (!near_coplanar(a, b, scope)) return false;
    if (!budget::charge()) return false;
    return parallel_normals(exact_plane_normal(a), exact_plane_normal(b));
}

// A plane interval's end with its interval lambda and midpoints, made once: the ends are
// ordered against each other up to five times.
struct End {
    ImplicitPoint point;
    interval::IntervalLambda lambda;
    interval::NearPoint near;
    explicit End(ImplicitPoint p)
        : point(std::move(p)), lambda(interval::lambda_of(point)),
          near(interval::near_point(lambda)) {}
};

// The sign of (p - q) . d through the midpoint, interval, fixed-width and rational stages.
Sign along(const End& p, const End& q, const Point3& d) {
    std::uint8_t s = interval::cmp_along_near(p.near, q.near, d);
    if (s == UNDECIDED) s = interval::cmp_along_given(p.lambda, q.lambda, d);
    if (s == UNDECIDED) s = fixed::cmp_along(p.point, q.point, d);
    if (s == UNDECIDED) return rational::cmp_along(p.point, q.point, d);
    return static_cast<Sign>(s);
}

// d rounded so that its largest component is +-2^20, each component to the nearest integer
// (halves away from zero); kept as it is when that component is zero or not finite.
Point3 integer_direction(const Point3& d) {
    const double m = std::fmax(std::fmax(std::fabs(d[0]), std::fabs(d[1])), std::fabs(d[2]));
    if (m == 0.0 || !std::isfinite(m)) return d;
    return {std::round(d[0] * 0x1p20 / m), std::round(d[1] * 0x1p20 / m),
            std::round(d[2] * 0x1p20 / m)};
}

// A plane interval as an ordered pair of ends; a point is the pair (p, p).
std::pair<ImplicitPoint, ImplicitPoint> ends_of(const TriTriIntersection& r) {
    if (const auto* point = std::get_if<PointHit>(&r)) return {point->point, point->point};
    const auto& segment = std::get<SegmentHit>(r);
    return {segment.p, segment.q};
}

} // namespace

TriTriIntersection plane_interval(const Tri& t, const Tri& p) {
    std::array<Sign, 3> signs{};
    for (int i = 0; i < 3; ++i) signs[i] = sign_of(adaptive::orient3d(p[0], p[1], p[2], t[i]));
    const coplanar::OnPlane on = coplanar::on_plane_indices(signs);
    const auto& zeros = on.index;
    const int zero_count = on.count;
    const auto lpi = [&](int from, int to) -> ImplicitPoint {
        return Lpi{t[from], t[to], p[0], p[1], p[2]};
    };
    if (zero_count == 3) return Coplanar{};
    if (zero_count == 2) return SegmentHit{Explicit{t[zeros[0]]}, Explicit{t[zeros[1]]}};
    if (zero_count == 1) {
        const int g = zeros[0];
        const int h = (g + 1) % 3;
        const int k = (g + 2) % 3;
        if (signs[h] == signs[k]) return PointHit{Explicit{t[g]}};
        return SegmentHit{Explicit{t[g]}, lpi(h, k)};
    }
    if (signs[0] == signs[1] && signs[1] == signs[2]) return NoIntersection{};
    const int lone = signs[1] == signs[2] ? 0 : (signs[0] == signs[2] ? 1 : 2);
    return SegmentHit{lpi(lone, (lone + 1) % 3), lpi(lone, (lone + 2) % 3)};
}

TriTriIntersection tri_tri_intersection_scoped(const Tri& a, const Tri& b,
                                               std::optional<NearBand> scope) {
    // A non-finite corner would reach the rational stage, which accepts finite values only; such
    // a pair has no intersection the arrangement could use.
    if (!finite(a) || !finite(b)) return NoIntersection{};
    const std::span<const Tri> sa(&a, 1), sb(&b, 1);
    if (near_coplanar(a, b, NearBand::from_operands(sa, sb))) return Coplanar{};
    if (scope && parallel_certificate(a, b, *scope)) return Coplanar{};

    const TriTriIntersection pa = plane_interval(a, b);
    const TriTriIntersection pb = plane_interval(b, a);
    if (std::holds_alternative<Coplanar>(pa) || std::holds_alternative<Coplanar>(pb))
        return Coplanar{};
    if (std::holds_alternative<NoIntersection>(pa) || std::holds_alternative<NoIntersection>(pb))
        return NoIntersection{};

    const Point3 d = integer_direction(cross(normal(a), normal(b)));
    auto [pa_lo, pa_hi] = ends_of(pa);
    auto [pb_lo, pb_hi] = ends_of(pb);
    const End ends[4] = {End(std::move(pa_lo)), End(std::move(pa_hi)), End(std::move(pb_lo)),
                         End(std::move(pb_hi))};
    const End *lo_a = &ends[0], *hi_a = &ends[1], *lo_b = &ends[2], *hi_b = &ends[3];
    if (along(*lo_a, *hi_a, d) == Sign::Positive) std::swap(lo_a, hi_a);
    if (along(*lo_b, *hi_b, d) == Sign::Positive) std::swap(lo_b, hi_b);
    // Ties take b's ends.
    const End& lo = along(*lo_a, *lo_b, d) == Sign::Positive ? *lo_a : *lo_b;
    const End& hi = along(*hi_a, *hi_b, d) == Sign::Negative ? *hi_a : *hi_b;
    switch (along(lo, hi, d)) {
    case Sign::Negative:
        return SegmentHit{lo.point, hi.point};
    case Sign::Zero:
        return PointHit{lo.point};
    case Sign::Positive:
        break;
    }
    return NoIntersection{};
}

rational::ExactPoint exact_plane_normal(const Tri& t) {
    const rational::ExactPoint t0 = rational::vec(t[0]);
    const rational::ExactPoint u = rational::sub3(rational::vec(t[1]), t0);
    const rational::ExactPoint v = rational::sub3(rational::vec(t[2]), t0);
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

namespace {
bool is_zero(const rational::ExactPoint& v) {
    return v[0].sign() == Sign::Zero && v[1].sign() == Sign::Zero && v[2].sign() == Sign::Zero;
}
} // namespace

bool parallel_normals(const rational::ExactPoint& u, const rational::ExactPoint& v) {
    if (is_zero(u) || is_zero(v)) return false;
    return u[1] * v[2] == u[2] * v[1] && u[2] * v[0] == u[0] * v[2] && u[0] * v[1] == u[1] * v[0];
}

std::optional<rational::ExactPoint> exact_vector(const Point3& p) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return std::nullopt;
    return rational::vec(p);
}

} // namespace tessik::geometry::kernel::tritri
