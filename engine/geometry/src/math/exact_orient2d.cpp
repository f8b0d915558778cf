/*
 * Evaluates the orientation determinant in plain doubles and returns that value when a
 * rounding-error bound proves its sign; otherwise recomputes it as an expansion, a sum of doubles
 * that together hold the value without rounding. The fallback keeps the coordinate differences as
 * pairs, multiplies them out with scale_expansion and merges the products with expansion_sum. Both
 * expect terms in increasing magnitude, so a pair enters as lo, then hi.
 */
#include "math/exact_orient2d.hpp"

#include <cmath>
#include <cstddef>

namespace tessik::geometry::math::detail {

namespace {

// Error-free transformations (Dekker, Knuth); they need round-to-nearest and no contraction of
// a * b + c into a fused multiply-add, which the build forbids.
struct Pair {
    double hi, lo;
};

Pair two_sum(double a, double b) {
    const double x = a + b;
    const double bv = x - a;
    const double av = x - bv;
    return {x, (a - av) + (b - bv)};
}

// Shorter than two_sum because it recovers only b's rounding error; exact when a is zero or at
// least as large as b in magnitude.
Pair fast_two_sum(double a, double b) {
    const double x = a + b;
    return {x, b - (x - a)};
}

Pair two_diff(double a, double b) {
    const double x = a - b;
    const double bv = a - x;
    const double av = x + bv;
    return {x, (a - av) + (bv - b)};
}

// Cuts a into two parts with so few significant bits that the products of parts in two_product are
// exact.
Pair split(double a) {
    constexpr double SPLITTER = 134217729.0; // 2^27 + 1
    const double c = SPLITTER * a;
    const double big = c - a;
    const double hi = c - big;
    return {hi, a - hi};
}

Pair two_product(double a, double b) {
    const double x = a * b;
    const Pair as = split(a), bs = split(b);
    const double e1 = x - as.hi * bs.hi;
    const double e2 = e1 - as.lo * bs.hi;
    const double e3 = e2 - as.hi * bs.lo;
    return {x, as.lo * bs.lo - e3};
}

// h = e * b for a non-overlapping expansion e of increasing magnitude; zero terms are dropped.
std::size_t scale_expansion(std::size_t elen, const double* e, double b, double* h) {
    Pair p = two_product(e[0], b);
    double q = p.hi;
    std::size_t hn = 0;
    if (p.lo != 0.0) h[hn++] = p.lo;
    for (std::size_t i = 1; i < elen; ++i) {
        const Pair prod = two_product(e[i], b);
        const Pair s = two_sum(q, prod.lo);
        if (s.lo != 0.0) h[hn++] = s.lo;
        const Pair f = fast_two_sum(prod.hi, s.hi);
        q = f.hi;
        if (f.lo != 0.0) h[hn++] = f.lo;
    }
    // A zero result still writes one term, so the length is at least 1 and the last term can be
    // read.
    if (q != 0.0 || hn == 0) h[hn++] = q;
    return hn;
}

// h = e + f, both non-overlapping expansions of increasing magnitude; zero terms are dropped.
std::size_t expansion_sum(std::size_t elen, const double* e, std::size_t flen, const double* f,
                          double* h) {
    std::size_t ei = 0, fi = 0, hn = 0;
    auto take_smaller = [&]() {
        const double en = e[ei], fn = f[fi];
        // Compares magnitudes without fabs: for en = 3, fn = -5 both tests are false, so 3 goes
        // first; for en = 3, fn = 2 they differ, so 2 does.
        if ((fn > en) == (fn > -en)) {
            ++ei;
            return en;
        }
        ++fi;
        return fn;
    };
    double q;
    if (ei < elen && fi < flen) q = take_smaller();
    else if (ei < elen) q = e[ei++];
    else q = f[fi++];
    while (ei < elen || fi < flen) {
        double next;
        if (ei < elen && fi < flen) next = take_smaller();
        else if (ei < elen) next = e[ei++];
        else next = f[fi++];
        const Pair s = two_sum(q, next);
        q = s.hi;
        if (s.lo != 0.0) h[hn++] = s.lo;
    }
    if (q != 0.0 || hn == 0) h[hn++] = q;
    return hn;
}

double exact(double ax, double ay, double bx, double by, double cx, double cy) {
    // det = (ax - cx)(by - cy) - (ay - cy)(bx - cx), every difference kept as an exact pair.
    const Pair acx = two_diff(ax, cx), bcy = two_diff(by, cy);
    const Pair acy = two_diff(ay, cy), bcx = two_diff(bx, cx);
    const double u[2] = {acx.lo, acx.hi};
    const double w[2] = {acy.lo, acy.hi};
    // Worst-case sizes: scaling two terms gives up to 4, merging two of those up to 8, and the
    // final merge up to 16.
    double t1[4], t2[4], left[8], right[8], sum[16];
    std::size_t n1 = scale_expansion(2, u, bcy.lo, t1);
    std::size_t n2 = scale_expansion(2, u, bcy.hi, t2);
    const std::size_t nl = expansion_sum(n1, t1, n2, t2, left);
    // Negation is exact, so negating bcx turns the subtraction of the second product into a plain
    // merge.
    n1 = scale_expansion(2, w, -bcx.lo, t1);
    n2 = scale_expansion(2, w, -bcx.hi, t2);
    const std::size_t nr = expansion_sum(n1, t1, n2, t2, right);
    const std::size_t ns = expansion_sum(nl, left, nr, right, sum);
    // The largest term carries the sign of a zero-free expansion.
    return sum[ns - 1];
}

} // namespace

double orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
    const double left = (ax - cx) * (by - cy);
    const double right = (ay - cy) * (bx - cx);
    const double det = left - right;
    double detsum;
    // Products of opposite sign, or one that is zero, cannot cancel, so the sign of det is already
    // settled and no bound is needed.
    if (left > 0.0) {
        if (right <= 0.0) return det;
        detsum = left + right;
    } else if (left < 0.0) {
        if (right >= 0.0) return det;
        detsum = -left - right;
    } else {
        return det;
    }
    // Bounds the rounding error of det relative to |left| + |right|. With left = 6 and right = 2
    // the bound is about 2.7e-15, far below det = 4; with both 6, det = 0 falls under it and the
    // expansion decides.
    constexpr double EPS = 0x1p-53;
    constexpr double ERR_BOUND = (3.0 + 16.0 * EPS) * EPS;
    const double bound = ERR_BOUND * detsum;
    if (det >= bound || -det >= bound) return det;
    return exact(ax, ay, bx, by, cx, cy);
}

} // namespace tessik::geometry::math::detail
