#include "kernel/fixed/materialize.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "kernel/fixed/modules.hpp"
#include "kernel/writing.hpp"
#include "math/saturating.hpp"

namespace tessik::geometry::kernel::fixed::materialize {

namespace {

constexpr double SNAP_SCALE = 68719476736.0;         // 2^36
constexpr double SNAP_STEP = 1.4551915228366852e-11; // 2^-36
constexpr std::uint64_t SNAP_WINDOW = 4;

// Whether the multiple s of 2^-36 lies within the window of x and equals l / (d 2^a) exactly:
// l 2^e = d s with e = 36 - a. An overflow of the test answers no.
template <std::size_t N>
bool exact_multiple(double x, double s, const FixedInt<N>& l, const FixedInt<N>& d, int e) {
    if (s == 0.0) return false;
    const double c = s * SNAP_STEP;
    const std::uint64_t bc = std::bit_cast<std::uint64_t>(c), bx = std::bit_cast<std::uint64_t>(x);
    if ((bc > bx ? bc - bx : bx - bc) > SNAP_WINDOW) return false;
    const FixedInt<N> sint(math::saturate_to_i64(s));
    std::optional<FixedInt<N>> num = l;
    if (e > 0) num = checked_mul_limbs(l, FixedInt<N>(std::int64_t{1} << e));
    const auto rhs = checked_mul_limbs(d, sint);
    return num && rhs && *num == *rhs;
}

// x, the rounded quotient, replaced by the exact coordinate when that is a multiple of 2^-36
// within the window. The nearest multiple (halves away from zero) is tried first; when x lies
// half a grid step or less from a multiple (from 2^15 up one unit in the last place is half a
// step) the exact one may be the other neighbour, so that one is tried too.
template <std::size_t N>
double snap(double x, const FixedInt<N>& l, const FixedInt<N>& d, int e) {
    const double t = x * SNAP_SCALE;
    const double s = std::round(t);
    if (s == t || s == 0.0) return x;
    if (exact_multiple(x, s, l, d, e)) return s * SNAP_STEP;
    const double other = s > t ? s - 1.0 : s + 1.0;
    if (exact_multiple(x, other, l, d, e)) return other * SNAP_STEP;
    return x;
}

} // namespace

template <std::size_t N>
std::optional<Point3> round_lambda(const FixedLambda<N>& lam, int a) {
    const double d = std::ldexp(limbs_to_f64(lam.d), a);
    if (!std::isfinite(d) || d == 0.0) return std::nullopt;
    Point3 out;
    for (int k = 0; k < 3; ++k) {
        const double x = limbs_to_f64(lam.lambda[k]) / d;
        if (!std::isfinite(x)) return std::nullopt;
        out[k] = snap(x, lam.lambda[k], lam.d, 36 - a);
    }
    return out;
}

template std::optional<Point3> round_lambda<4>(const FixedLambda<4>&, int);
template std::optional<Point3> round_lambda<8>(const FixedLambda<8>&, int);
template std::optional<Point3> round_lambda<16>(const FixedLambda<16>&, int);

namespace {

template <std::size_t N>
std::size_t magnitude_bits(const FixedInt<N>& v) {
    std::array<std::uint64_t, N> m = v.limbs;
    if (v.is_negative()) fixed_detail::negate_in_place(m);
    return fixed_detail::bit_length(m);
}

// Whether the snap's products fit the lambda's width: a numerator times 2^20 (the 2^-16 grid's
// step to 2^-36), and the denominator times a grid count of at most 64 bits.
template <std::size_t N>
bool snap_fits(const FixedLambda<N>& lam) {
    constexpr std::size_t room = N * 64 - 2;
    if (magnitude_bits(lam.d) + 64 > room) return false;
    for (const FixedInt<N>& l : lam.lambda)
        if (magnitude_bits(l) + 20 > room) return false;
    return true;
}

std::optional<Point3> rounded(const ImplicitPoint& p) {
    // A narrower module's lambda, where it exists, is the same integers as the 1024-bit module's
    // (the same checked arithmetic, which did not overflow), its quotient the same doubles, and
    // its snap the same answer where the snap's products fit its width: it rounds alike, for a
    // fraction of the cost.
    if (const auto lam = w256::lambda_of(p); lam && snap_fits(*lam)) return round_lambda(*lam, 16);
    if (const auto lam = w512::lambda_of(p); lam && snap_fits(*lam)) return round_lambda(*lam, 16);
    if (const auto lam = w1024::lambda_of(p)) return round_lambda(*lam, 16);
    if (const auto lam = f1024::lambda_of(p)) return round_lambda(*lam, 36);
    return std::nullopt;
}

} // namespace

std::optional<Point3> point_to_f64(const ImplicitPoint& p) {
    if (is_explicit(p)) return rounded(p);
    // The re-triangulation rounds the corners of its constraints for every test of its cleanup
    // and box filters, and a point's 1024-bit lambda costs far more than finding it again.
    return writing::remembered<rounded, writing::POINT_MEMO_SLOTS>(p);
}

std::optional<Point3> point_to_f64_from_lam(const FixedLambda<8>& lam) {
    return round_lambda(lam, 16);
}

} // namespace tessik::geometry::kernel::fixed::materialize
