// Names: for points a, b, c, d, adx is the rounded a.x - d.x and adxtail the error that rounding
// lost (adx + adxtail is the exact difference); the other five differences follow the same pattern.
// alift is adx^2 + ady^2, likewise blift and clift. The determinant expands along the lifts:
//   alift * cross(bd, cd) + blift * cross(cd, ad) + clift * cross(ad, bd),
// with cross(pd, qd) = pdx qdy - qdx pdy. An expansion stores a value as non-overlapping f64
// components, smallest first; their exact sum is the value.
#include "cdt/incircle.hpp"

#include "kernel/expansion.hpp"

#include <cmath>
#include <utility>

namespace tessik::geometry::cdt {
namespace {

namespace ex = kernel::expansion;

constexpr double EPS = 0x1p-53;
constexpr double RESULTERRBOUND = (3.0 + 8.0 * EPS) * EPS;

struct Diffs {
    double adx, ady, bdx, bdy, cdx, cdy;
};

Diffs diffs_of(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& d) {
    return {a.x - d.x, a.y - d.y, b.x - d.x, b.y - d.y, c.x - d.x, c.y - d.y};
}

// The rounding error of x = a - b.
double two_diff_tail(double a, double b, double x) {
    const double bvirt = a - x;
    const double avirt = x + bvirt;
    const double bround = bvirt - b;
    const double around = a - avirt;
    return around + bround;
}

// (a1 + a0) - b as three components x2, x1, x0.
void two_one_diff(double a1, double a0, double b, double& x2, double& x1, double& x0) {
    double i;
    ex::two_diff(a0, b, i, x0);
    ex::two_sum(a1, i, x2, x1);
}

// p * q - r * s exactly, as four components smallest first (zeros kept).
void exact_minor(double p, double q, double r, double s, double* h) {
    double p1, p0, q1, q0;
    ex::two_product(p, q, p1, p0);
    ex::two_product(r, s, q1, q0);
    double j, z;
    two_one_diff(p1, p0, q0, j, z, h[0]);
    two_one_diff(j, z, q1, h[3], h[2], h[1]);
}

// The exact determinant of the rounded differences: at most 96 components.
std::size_t rounded_determinant(const Diffs& q, double* fin) {
    double bc[4], ca[4], ab[4];
    exact_minor(q.bdx, q.cdy, q.cdx, q.bdy, bc);
    exact_minor(q.cdx, q.ady, q.adx, q.cdy, ca);
    exact_minor(q.adx, q.bdy, q.bdx, q.ady, ab);
    double adet[32], bdet[32], cdet[32], abdet[64];
    const std::size_t alen = lifted_term(bc, q.adx, q.ady, adet);
    const std::size_t blen = lifted_term(ca, q.bdx, q.bdy, bdet);
    const std::size_t clen = lifted_term(ab, q.cdx, q.cdy, cdet);
    const std::size_t ablen = ex::fast_expansion_sum_zeroelim(adet, alen, bdet, blen, abdet);
    return ex::fast_expansion_sum_zeroelim(abdet, ablen, cdet, clen, fin);
}

// h = e * f, accumulated one component of f at a time. `scratch` holds 2 * elen components and
// `other` as many as h; h and other need room for 2 * elen * flen.
std::size_t multiply(const double* e, std::size_t elen, const double* f, std::size_t flen,
                     double* h, double* other, double* scratch) {
    double* acc = h;
    double* next = other;
    std::size_t n = ex::scale_expansion_zeroelim(e, elen, f[0], acc);
    for (std::size_t j = 1; j < flen; ++j) {
        const std::size_t m = ex::scale_expansion_zeroelim(e, elen, f[j], scratch);
        n = ex::fast_expansion_sum_zeroelim(acc, n, scratch, m, next);
        std::swap(acc, next);
    }
    if (acc != h)
        for (std::size_t i = 0; i < n; ++i) h[i] = acc[i];
    return n;
}

struct ExactDiff {
    double v[2];
    std::size_t n;
};

// lift(a) * (u1 v2 - u2 v1) over exact differences: at most 512 components in h.
std::size_t exact_term(const ExactDiff& ax, const ExactDiff& ay, const ExactDiff& u1,
                       const ExactDiff& v2, const ExactDiff& u2, const ExactDiff& v1, double* h) {
    double scratch[64], other[512];
    double p[8], r[8], minor[16];
    const std::size_t np = multiply(u1.v, u1.n, v2.v, v2.n, p, other, scratch);
    const std::size_t nr = multiply(u2.v, u2.n, v1.v, v1.n, r, other, scratch);
    ex::negate(r, nr);
    const std::size_t nminor = ex::fast_expansion_sum_zeroelim(p, np, r, nr, minor);
    double xx[8], yy[8], lift[16];
    const std::size_t nxx = multiply(ax.v, ax.n, ax.v, ax.n, xx, other, scratch);
    const std::size_t nyy = multiply(ay.v, ay.n, ay.v, ay.n, yy, other, scratch);
    const std::size_t nlift = ex::fast_expansion_sum_zeroelim(xx, nxx, yy, nyy, lift);
    return multiply(minor, nminor, lift, nlift, h, other, scratch);
}

// The determinant of the exact differences, evaluated exactly: its largest component.
double exact_determinant(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& d) {
    ExactDiff ad[2], bd[2], cd[2];
    ad[0].n = ex::difference(a.x, d.x, ad[0].v);
    ad[1].n = ex::difference(a.y, d.y, ad[1].v);
    bd[0].n = ex::difference(b.x, d.x, bd[0].v);
    bd[1].n = ex::difference(b.y, d.y, bd[1].v);
    cd[0].n = ex::difference(c.x, d.x, cd[0].v);
    cd[1].n = ex::difference(c.y, d.y, cd[1].v);
    double ta[512], tb[512], tc[512], tab[1024], fin[1536];
    const std::size_t na = exact_term(ad[0], ad[1], bd[0], cd[1], cd[0], bd[1], ta);
    const std::size_t nb = exact_term(bd[0], bd[1], cd[0], ad[1], ad[0], cd[1], tb);
    const std::size_t nc = exact_term(cd[0], cd[1], ad[0], bd[1], bd[0], ad[1], tc);
    const std::size_t nab = ex::fast_expansion_sum_zeroelim(ta, na, tb, nb, tab);
    const std::size_t n = ex::fast_expansion_sum_zeroelim(tab, nab, tc, nc, fin);
    return ex::most_significant(fin, n);
}

// The continuation after the second stage left the sign open: `det` is that stage's estimate
// of the rounded differences' determinant.
InCircleTrace adapt_after_b(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& d,
                            const Diffs& q, double det, double permanent) {
    const double adxtail = two_diff_tail(a.x, d.x, q.adx);
    const double adytail = two_diff_tail(a.y, d.y, q.ady);
    const double bdxtail = two_diff_tail(b.x, d.x, q.bdx);
    const double bdytail = two_diff_tail(b.y, d.y, q.bdy);
    const double cdxtail = two_diff_tail(c.x, d.x, q.cdx);
    const double cdytail = two_diff_tail(c.y, d.y, q.cdy);
    if (adxtail == 0.0 && bdxtail == 0.0 && cdxtail == 0.0 && adytail == 0.0 && bdytail == 0.0 &&
        cdytail == 0.0)
        return {det, 1};

    // First-order correction by the tails; the bound covers the terms left out.
    const double adx = q.adx, ady = q.ady, bdx = q.bdx, bdy = q.bdy, cdx = q.cdx, cdy = q.cdy;
    const double errbound = ICCERRBOUND_C * permanent + RESULTERRBOUND * std::fabs(det);
    det += ((adx * adx + ady * ady) *
                ((bdx * cdytail + cdy * bdxtail) - (bdy * cdxtail + cdx * bdytail)) +
            2.0 * (adx * adxtail + ady * adytail) * (bdx * cdy - bdy * cdx)) +
           ((bdx * bdx + bdy * bdy) *
                ((cdx * adytail + ady * cdxtail) - (cdy * adxtail + adx * cdytail)) +
            2.0 * (bdx * bdxtail + bdy * bdytail) * (cdx * ady - cdy * adx)) +
           ((cdx * cdx + cdy * cdy) *
                ((adx * bdytail + bdy * adxtail) - (ady * bdxtail + bdx * adytail)) +
            2.0 * (cdx * cdxtail + cdy * cdytail) * (adx * bdy - ady * bdx));
    if (det >= errbound || -det >= errbound) return {det, 2};

    return {exact_determinant(a, b, c, d), 3};
}

// The second stage and, when it leaves the sign open, the continuation, the determinant of the
// rounded differences evaluated once for both.
InCircleTrace adapt_traced(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& d,
                           double permanent) {
    const Diffs q = diffs_of(a, b, c, d);
    double fin[96];
    const std::size_t finlen = rounded_determinant(q, fin);
    const double det = ex::estimate(fin, finlen);
    const double errbound = ICCERRBOUND_B * permanent;
    if (det >= errbound || -det >= errbound) return {det, 1};
    return adapt_after_b(a, b, c, d, q, det, permanent);
}

} // namespace

std::size_t lifted_term(const double* e, double x, double y, double* h) {
    double t1[8], t2[16], t3[8], t4[16];
    const std::size_t n1 = ex::scale_expansion_zeroelim(e, 4, x, t1);
    const std::size_t n2 = ex::scale_expansion_zeroelim(t1, n1, x, t2);
    const std::size_t n3 = ex::scale_expansion_zeroelim(e, 4, y, t3);
    const std::size_t n4 = ex::scale_expansion_zeroelim(t3, n3, y, t4);
    return ex::fast_expansion_sum_zeroelim(t2, n2, t4, n4, h);
}

std::optional<double> stage_b(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& d,
                              double permanent) {
    const Diffs q = diffs_of(a, b, c, d);
    double fin[96];
    const std::size_t finlen = rounded_determinant(q, fin);
    const double det = ex::estimate(fin, finlen);
    const double errbound = ICCERRBOUND_B * permanent;
    if (det >= errbound || -det >= errbound) return det;
    if (two_diff_tail(a.x, d.x, q.adx) == 0.0 && two_diff_tail(b.x, d.x, q.bdx) == 0.0 &&
        two_diff_tail(c.x, d.x, q.cdx) == 0.0 && two_diff_tail(a.y, d.y, q.ady) == 0.0 &&
        two_diff_tail(b.y, d.y, q.bdy) == 0.0 && two_diff_tail(c.y, d.y, q.cdy) == 0.0)
        return det;
    return std::nullopt;
}

double incircleadapt(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& d,
                     double permanent) {
    return adapt_traced(a, b, c, d, permanent).value;
}

InCircleTrace incircle_traced(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& d) {
    const double adx = a.x - d.x, ady = a.y - d.y;
    const double bdx = b.x - d.x, bdy = b.y - d.y;
    const double cdx = c.x - d.x, cdy = c.y - d.y;
    const double alift = adx * adx + ady * ady;
    const double blift = bdx * bdx + bdy * bdy;
    const double clift = cdx * cdx + cdy * cdy;
    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;
    const double det =
        alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
    const double errbound = ICCERRBOUND_A * permanent;
    if (det > errbound || -det > errbound) return {det, 0};
    // stage_b and then adapt_traced, with the second stage computed once: when every
    // difference is exact, the continuation answers the second stage's estimate at once.
    return adapt_traced(a, b, c, d, permanent);
}

double incircle(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& d) {
    return incircle_traced(a, b, c, d).value;
}

} // namespace tessik::geometry::cdt
