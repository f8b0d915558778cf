// Rounding implicit points to f64 through their fixed-width lambda: divide in floating point,
// then snap to the 2^-36 grid when the exact coordinate is a grid multiple within four units in
// the last place, so a coordinate below 2^16 that lies exactly on the input grid comes out
// exactly. Nothing when no 1024-bit lambda can be formed (the caller rounds the exact rational
// point instead), for a degenerate point, or when a quotient is not finite.
#pragma once

#include <optional>

#include "kernel.hpp"
#include "kernel/fixed/width_module.hpp"

namespace tessik::geometry::kernel::fixed::materialize {

// Explicit points are accepted too.
std::optional<Point3> point_to_f64(const ImplicitPoint& p);
// From a cache entry of `fixed::cached_lambda` (units of 2^-16).
std::optional<Point3> point_to_f64_from_lam(const FixedLambda<8>& lam);
// The rounding of a lambda of any module (units of 2^-a): the quotient in floating point, then the
// snap, whose products are made in the lambda's own width.
template <std::size_t N>
std::optional<Point3> round_lambda(const FixedLambda<N>& lam, int a);
extern template std::optional<Point3> round_lambda<4>(const FixedLambda<4>&, int);
extern template std::optional<Point3> round_lambda<8>(const FixedLambda<8>&, int);
extern template std::optional<Point3> round_lambda<16>(const FixedLambda<16>&, int);

} // namespace tessik::geometry::kernel::fixed::materialize
