// The sign of the 2D orientation determinant, exact for finite inputs whose products neither
// overflow nor underflow. A floating-point filter answers almost every call; the rest are
// decided by summing the six coordinate products as an exact expansion.
#pragma once

namespace tessik::geometry::triangulation::detail {

struct TwoTerms {
    double hi, lo;
};

inline TwoTerms two_sum(double a, double b) {
    const double x = a + b;
    const double bv = x - a;
    const double av = x - bv;
    return {x, (a - av) + (b - bv)};
}

inline TwoTerms split(double a) {
    constexpr double SPLITTER = 134217729.0; // 2^27 + 1
    const double c = SPLITTER * a;
    const double big = c - a;
    const double hi = c - big;
    return {hi, a - hi};
}

inline TwoTerms two_product(double a, double b) {
    const double x = a * b;
    const auto [ahi, alo] = split(a);
    const auto [bhi, blo] = split(b);
    const double err = x - (ahi * bhi) - (alo * bhi) - (ahi * blo);
    return {x, (alo * blo) - err};
}

inline int orient2d_exact(double ax, double ay, double bx, double by, double cx, double cy) {
    const double terms[6][2] = {{ax, by}, {-ax, cy}, {-ay, bx}, {ay, cx}, {bx, cy}, {-by, cx}};
    // Grow-expansion keeps the components non-overlapping and ordered by magnitude, so the sign
    // of the sum is the sign of the last non-zero component.
    double e[12];
    int len = 0;
    auto grow = [&](double value) {
        double q = value;
        for (int i = 0; i < len; ++i) {
            const auto [s, err] = two_sum(q, e[i]);
            e[i] = err;
            q = s;
        }
        e[len++] = q;
    };
    for (const auto& t : terms) {
        const auto [hi, lo] = two_product(t[0], t[1]);
        grow(lo);
        grow(hi);
    }
    for (int i = len - 1; i >= 0; --i)
        if (e[i] != 0.0) return e[i] > 0.0 ? 1 : -1;
    return 0;
}

// +1 when c lies left of the directed line a->b (counter-clockwise turn), -1 right, 0 on it.
inline int orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
    const double left = (ax - cx) * (by - cy);
    const double right = (ay - cy) * (bx - cx);
    const double det = left - right;
    double sum;
    if (left > 0.0) {
        if (right <= 0.0) return det > 0.0 ? 1 : (det < 0.0 ? -1 : 0);
        sum = left + right;
    } else if (left < 0.0) {
        if (right >= 0.0) return det > 0.0 ? 1 : (det < 0.0 ? -1 : 0);
        sum = -left - right;
    } else {
        return det > 0.0 ? 1 : (det < 0.0 ? -1 : 0);
    }
    constexpr double EPS = 1.1102230246251565e-16; // 2^-53
    constexpr double BOUND = (3.0 + 16.0 * EPS) * EPS;
    const double bound = BOUND * sum;
    if (det >= bound || -det >= bound) return det > 0.0 ? 1 : -1;
    return orient2d_exact(ax, ay, bx, by, cx, cy);
}

} // namespace tessik::geometry::triangulation::detail
