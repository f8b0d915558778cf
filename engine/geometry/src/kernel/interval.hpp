// Interval filter, the first stage of the exact predicates. Each expression is evaluated once in
// f64 interval arithmetic, widening both bounds outward by one ulp after every operation so the
// exact value stays enclosed. A sign comes back only when the whole interval is strictly positive
// or strictly negative; otherwise the result is UNDECIDED (255) and the caller escalates to the
// fixed-width and then the rational stages. Pure, allocation-free functions.
//
// Homogeneous points are written lambda (x, y, z) / d, numerators lambda over denominator d.
// Predicates evaluate the expression multiplied through by the denominators and then correct the
// sign by the denominators' signs.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#include "kernel.hpp"

namespace tessik::geometry::kernel {

// Encloses one real value: lo <= value <= hi.
struct RnInterval {
    double lo = 0.0;
    double hi = 0.0;

    // An exact value enters unstepped.
    static constexpr RnInterval exact(double x) { return {x, x}; }
    // The product, each bound stepped outward. Inline: the filters of every predicate are
    // chains of these.
    static inline RnInterval mul(const RnInterval& a, const RnInterval& b);

    bool operator==(const RnInterval&) const = default;
};

} // namespace tessik::geometry::kernel

namespace tessik::geometry::kernel::interval {

using IntervalVec = std::array<RnInterval, 3>;

// The interval homogeneous coordinates of a point.
struct IntervalLambda {
    IntervalVec lambda{};
    RnInterval d{};
    bool operator==(const IntervalLambda&) const = default;
};

// One representable f64 outward; -inf and NaN (below), +inf and NaN (above) stay, zero of either
// sign steps to the smallest subnormal. On the bits, since every interval operation steps twice.
// The step is taken on the bits: the sign bit, spread over the word, gives -1 for a negative x
// and 0 for a positive one, so `| 1` picks the direction without a branch.
inline double next_below(double x) {
    if (!(x > -std::numeric_limits<double>::infinity())) return x; // -inf, NaN
    if (x == 0.0) return -std::numeric_limits<double>::denorm_min();
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t away = static_cast<std::uint64_t>(std::bit_cast<std::int64_t>(bits) >> 63);
    return std::bit_cast<double>(bits - (away | 1));
}
inline double next_above(double x) {
    if (!(x < std::numeric_limits<double>::infinity())) return x; // +inf, NaN
    if (x == 0.0) return std::numeric_limits<double>::denorm_min();
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t away = static_cast<std::uint64_t>(std::bit_cast<std::int64_t>(bits) >> 63);
    return std::bit_cast<double>(bits + (away | 1));
}

inline RnInterval add(const RnInterval& a, const RnInterval& b) {
    return {next_below(a.lo + b.lo), next_above(a.hi + b.hi)};
}
inline RnInterval sub(const RnInterval& a, const RnInterval& b) {
    return {next_below(a.lo - b.hi), next_above(a.hi - b.lo)};
}

// Positive if lo > 0, Negative if hi < 0, Zero if both bounds are 0, otherwise UNDECIDED (NaN
// bounds included).
std::uint8_t sign(const RnInterval& v);

// det[a; b; c] expanded along a, the x and y terms added before the z term.
RnInterval idet3(const IntervalVec& a, const IntervalVec& b, const IntervalVec& c);

// The normal (q - p) x (r - p) and the offset n . p of the plane through p, q, r.
struct IntervalPlane {
    IntervalVec normal{};
    RnInterval offset{};
};
IntervalPlane plane(const Point3& p, const Point3& q, const Point3& r);

IntervalLambda lpi_lambda(const Lpi& p);
IntervalLambda tpi_lambda(const Tpi& p);
// Any variant: an explicit point as exact values over [1, 1].
IntervalLambda lambda_of(const ImplicitPoint& p);

// orient2d(point, b, c) in the projection dropping `axis`, the point given by lambda and d.
std::uint8_t indirect_orient2d(const IntervalVec& lambda, const RnInterval& d, const Point3& b,
                               const Point3& c, std::uint8_t axis);
// orient3d(point, a, b, c).
std::uint8_t indirect_orient3d(const IntervalVec& lambda, const RnInterval& d, const Point3& a,
                               const Point3& b, const Point3& c);
std::uint8_t orient2d_2i(const ImplicitPoint& a, const ImplicitPoint& b, const Point3& c,
                         std::uint8_t axis);
// The same from the two points' lambdas (`lambda_of`).
std::uint8_t orient2d_2i_given(const IntervalLambda& la, const IntervalLambda& lb, const Point3& c,
                               std::uint8_t axis);
std::uint8_t orient2d_3i(const ImplicitPoint& a, const ImplicitPoint& b, const ImplicitPoint& c,
                         std::uint8_t axis);
std::uint8_t orient2d_from_lam_iv(const IntervalLambda& a, const IntervalLambda& b,
                                  const IntervalLambda& c, std::uint8_t axis);
// orient2d_from_lam_iv(a, b, c, axis) for many c against one (a, b): the terms of a and b alone
// are made once, by the same operations, so every answer is the one that function gives.
struct PreparedOrient2d {
    IntervalLambda a{};
    RnInterval t1{}, t2{};
    std::uint8_t b_sign = 0;
    std::uint8_t axis = 2;
};
PreparedOrient2d prepare_orient2d(const IntervalLambda& a, const IntervalLambda& b,
                                  std::uint8_t axis);
std::uint8_t orient2d_prepared(const PreparedOrient2d& ab, const IntervalLambda& c);
// Order by x, then y, then z: Negative when a comes first.
std::uint8_t cmp_lex(const ImplicitPoint& a, const ImplicitPoint& b);
// The same with the lambdas already made (`lambda_of` of each; an explicit point's is not read).
std::uint8_t cmp_lex_given(const ImplicitPoint& a, const IntervalLambda& la, const ImplicitPoint& b,
                           const IntervalLambda& lb);
// From coordinate `first` on, the ones before it known to be equal.
std::uint8_t cmp_lex_from_lam_iv(const IntervalLambda& a, const IntervalLambda& b, int first = 0);
// The sign of (a - b) . direction.
std::uint8_t cmp_along(const ImplicitPoint& a, const ImplicitPoint& b, const Point3& direction);
// The same with the lambdas already made (`lambda_of` of each).
std::uint8_t cmp_along_given(const IntervalLambda& la, const IntervalLambda& lb,
                             const Point3& direction);

// A point's coordinates as f64 midpoints, each within `radius` of the exact coordinate: its
// interval lambda divided out once. The filters below read these where the lambda filters
// multiply intervals of homogeneous terms, at a fraction of the cost, and leave open only the
// questions that are nearly degenerate at the precision of the lambdas; the lambda filters come
// after them unchanged, so no answer changes. Not `known` when the denominator's interval holds
// zero, or a bound is not finite or too large for the filters' products to stay finite.
struct NearPoint {
    std::array<double, 3> mid{};
    double radius = 0.0;
    bool known = false;
};
NearPoint near_point(const IntervalLambda& l);
// The sign of orient2d(a, b, c) in the projection dropping `axis` when the midpoints' determinant
// clears the bound of every moving of the points within their radii and of its own rounding;
// UNDECIDED otherwise (never Zero).
std::uint8_t orient2d_near(const NearPoint& a, const NearPoint& b, const NearPoint& c,
                           std::uint8_t axis);
// The lexicographic order of a and b (Negative: a first) when their first coordinates are apart by
// more than both radii; UNDECIDED otherwise.
std::uint8_t cmp_lex_near(const NearPoint& a, const NearPoint& b);
// The sign of (a - b) . direction when the midpoints' dot product clears the radii's reach along
// the direction and its own rounding; UNDECIDED otherwise (never Zero).
std::uint8_t cmp_along_near(const NearPoint& a, const NearPoint& b, const Point3& direction);

} // namespace tessik::geometry::kernel::interval

namespace tessik::geometry::kernel {

inline RnInterval RnInterval::mul(const RnInterval& a, const RnInterval& b) {
    const double candidates[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
    double lo = candidates[0], hi = candidates[0];
    // Strict comparisons: a NaN candidate after the first never replaces a bound.
    for (int i = 1; i < 4; ++i) {
        if (candidates[i] < lo) lo = candidates[i];
        if (candidates[i] > hi) hi = candidates[i];
    }
    return {interval::next_below(lo), interval::next_above(hi)};
}

} // namespace tessik::geometry::kernel
