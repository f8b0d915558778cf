// Floating-point expansion arithmetic: a number held exactly as a sum of non-overlapping f64
// components, smallest first. Sums and products of f64 values are exact as long as nothing
// overflows or underflows, so exact predicates need no big-number library. Every routine drops
// zero components; an expansion of value zero has one component, 0.0.
//
// Correctness needs round-to-nearest-even and no contraction of a*b+c into an FMA, which the
// build guarantees with -ffp-contract=off.
#pragma once

#include <cstddef>
#include <utility>

namespace tessik::geometry::kernel::expansion {

// x + y == a + b exactly, with x the rounded sum.
inline void two_sum(double a, double b, double& x, double& y) {
    x = a + b;
    const double bv = x - a;
    const double av = x - bv;
    y = (a - av) + (b - bv);
}

// Requires |a| >= |b| (or a == 0).
inline void fast_two_sum(double a, double b, double& x, double& y) {
    x = a + b;
    y = b - (x - a);
}

inline void two_diff(double a, double b, double& x, double& y) {
    x = a - b;
    const double bv = a - x;
    const double av = x + bv;
    y = (a - av) + (bv - b);
}

// a - b exactly, as an expansion of one or two components.
inline std::size_t difference(double a, double b, double* h) {
    double x, y;
    two_diff(a, b, x, y);
    if (y == 0.0) {
        h[0] = x;
        return 1;
    }
    h[0] = y;
    h[1] = x;
    return 2;
}

// Dekker's split into two halves of 26 bits each.
inline void split(double a, double& hi, double& lo) {
    constexpr double SPLITTER = 134217729.0; // 2^27 + 1
    const double c = SPLITTER * a;
    const double abig = c - a;
    hi = c - abig;
    lo = a - hi;
}

// x + y == a * b exactly, with x the rounded product.
inline void two_product(double a, double b, double& x, double& y) {
    x = a * b;
    double ahi, alo, bhi, blo;
    split(a, ahi, alo);
    split(b, bhi, blo);
    const double err1 = x - ahi * bhi;
    const double err2 = err1 - alo * bhi;
    const double err3 = err2 - ahi * blo;
    y = alo * blo - err3;
}

// h = e + b; h needs room for elen + 1 components. Returns the component count.
inline std::size_t grow(const double* e, std::size_t elen, double b, double* h) {
    std::size_t k = 0;
    double q = b;
    for (std::size_t i = 0; i < elen; ++i) {
        double sum, err;
        two_sum(q, e[i], sum, err);
        if (err != 0.0) h[k++] = err;
        q = sum;
    }
    if (q != 0.0 || k == 0) h[k++] = q;
    return k;
}

// h = e + f for a non-overlapping e and any list of components f; the result is non-overlapping
// and ordered by increasing magnitude. h needs room for elen + flen components and must not
// alias e or f.
inline std::size_t sum(const double* e, std::size_t elen, const double* f, std::size_t flen,
                       double* h) {
    // Growing by one component at a time keeps the result non-overlapping for any
    // non-overlapping inputs; the quadratic cost only matters on the rare exact path. The grows
    // alternate between h and a scratch buffer, starting on the one that has the last write h,
    // so no component is copied between them.
    if (flen == 0) {
        for (std::size_t i = 0; i < elen; ++i) h[i] = e[i];
        return elen;
    }
    double tmp[1024];
    double* out = flen % 2 == 1 ? h : tmp;
    double* other = flen % 2 == 1 ? tmp : h;
    std::size_t hlen = grow(e, elen, f[0], out);
    for (std::size_t j = 1; j < flen; ++j) {
        std::swap(out, other);
        hlen = grow(other, hlen, f[j], out);
    }
    return hlen;
}

// h = e * b, exact but possibly overlapping: feed it to `sum`, which restores a non-overlapping
// expansion whatever its second operand is. h needs room for 2 * elen components.
inline std::size_t scale(const double* e, std::size_t elen, double b, double* h) {
    std::size_t k = 0;
    double q, hh;
    two_product(e[0], b, q, hh);
    if (hh != 0.0) h[k++] = hh;
    for (std::size_t i = 1; i < elen; ++i) {
        double p1, p0, s;
        two_product(e[i], b, p1, p0);
        two_sum(q, p0, s, hh);
        if (hh != 0.0) h[k++] = hh;
        two_sum(p1, s, q, hh);
        if (hh != 0.0) h[k++] = hh;
    }
    if (q != 0.0 || k == 0) h[k++] = q;
    return k;
}

// h = e * f; h needs room for 2 * elen * flen components.
inline std::size_t product(const double* e, std::size_t elen, const double* f, std::size_t flen,
                           double* h) {
    double part[512];
    double acc[1024];
    // The running sum alternates between h and acc as `sum` does, ending in h.
    double* in = flen % 2 == 1 ? acc : h;
    double* out = flen % 2 == 1 ? h : acc;
    in[0] = 0.0;
    std::size_t hlen = 1;
    for (std::size_t j = 0; j < flen; ++j) {
        const std::size_t plen = scale(e, elen, f[j], part);
        hlen = sum(in, hlen, part, plen, out);
        std::swap(in, out);
    }
    return hlen;
}

// `scale` under the name the adaptive predicates use: for a non-overlapping e its output is
// non-overlapping and increasing in magnitude (two_sum gives what fast_two_sum would, since the
// product's high part dominates), zeros dropped. h needs room for 2 * elen components.
inline std::size_t scale_expansion_zeroelim(const double* e, std::size_t elen, double b,
                                            double* h) {
    return scale(e, elen, b, h);
}

// h = e + f with zero components dropped, in linear time: the components of both are merged by
// magnitude and accumulated. Both inputs must be strongly non-overlapping and increasing in
// magnitude, as every routine here produces them; h needs room for elen + flen components and
// must alias neither.
inline std::size_t fast_expansion_sum_zeroelim(const double* e, std::size_t elen,
                                               const double* f, std::size_t flen, double* h) {
    std::size_t ei = 0, fi = 0, k = 0;
    double enow = e[0], fnow = f[0];
    // The value read past the end is never used.
    const auto next_e = [&] { enow = ++ei < elen ? e[ei] : 0.0; };
    const auto next_f = [&] { fnow = ++fi < flen ? f[fi] : 0.0; };
    double q, qnew, hh;
    if ((fnow > enow) == (fnow > -enow)) {
        q = enow;
        next_e();
    } else {
        q = fnow;
        next_f();
    }
    if (ei < elen && fi < flen) {
        if ((fnow > enow) == (fnow > -enow)) {
            fast_two_sum(enow, q, qnew, hh);
            next_e();
        } else {
            fast_two_sum(fnow, q, qnew, hh);
            next_f();
        }
        q = qnew;
        if (hh != 0.0) h[k++] = hh;
        while (ei < elen && fi < flen) {
            if ((fnow > enow) == (fnow > -enow)) {
                two_sum(q, enow, qnew, hh);
                next_e();
            } else {
                two_sum(q, fnow, qnew, hh);
                next_f();
            }
            q = qnew;
            if (hh != 0.0) h[k++] = hh;
        }
    }
    while (ei < elen) {
        two_sum(q, enow, qnew, hh);
        next_e();
        q = qnew;
        if (hh != 0.0) h[k++] = hh;
    }
    while (fi < flen) {
        two_sum(q, fnow, qnew, hh);
        next_f();
        q = qnew;
        if (hh != 0.0) h[k++] = hh;
    }
    if (q != 0.0 || k == 0) h[k++] = q;
    return k;
}

// The f64 sum of the components from the smallest up: an approximation of the value.
inline double estimate(const double* e, std::size_t elen) {
    double q = -0.0;
    for (std::size_t i = 0; i < elen; ++i) q += e[i];
    return q;
}

inline void negate(double* e, std::size_t elen) {
    for (std::size_t i = 0; i < elen; ++i) e[i] = -e[i];
}

// The sign is that of the largest (last) component.
inline double most_significant(const double* e, std::size_t elen) { return e[elen - 1]; }

} // namespace tessik::geometry::kernel::expansion
