// The in-circle test of the constrained Delaunay triangulation with an exact sign: a
// floating-point filter, a second stage over fixed buffers that is exact whenever the
// coordinate differences are, and the adaptive continuation (first-order tail correction, then
// the exact determinant) for what both leave open. Nothing here allocates or keeps state.
//
// The arithmetic assumes round-to-nearest-even, no FMA contraction and no fast-math (the build
// compiles every file with -ffp-contract=off -fno-fast-math), and finite coordinates whose
// differences and products neither overflow nor underflow.
#pragma once

#include "tessik/geometry/vec.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessik::geometry::cdt {

// (10 + 96 eps) eps and (4 + 48 eps) eps with eps = 2^-53.
inline constexpr double ICCERRBOUND_A = (10.0 + 96.0 * 0x1p-53) * 0x1p-53;
inline constexpr double ICCERRBOUND_B = (4.0 + 48.0 * 0x1p-53) * 0x1p-53;
inline constexpr double ICCERRBOUND_C = (44.0 + 576.0 * 0x1p-53) * 0x1p-53 * 0x1p-53;

// Sign of the in-circle test of d against the circle through a, b, c given counter-clockwise: > 0
// inside, < 0 outside, 0 on the circle. Clockwise a, b, c negates it.
double incircle(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& d);

// The second stage alone: the determinant of the rounded coordinate differences, exact in
// expansion arithmetic; decided when its estimate clears the stage's error bound or when every
// difference was exact, else nothing. `permanent` is the filter's magnitude bound.
std::optional<double> stage_b(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& d,
                              double permanent);

// The adaptive continuation: repeats the second stage, then corrects by the rounding tails of
// the differences to first order, and last evaluates the determinant exactly.
double incircleadapt(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& d,
                     double permanent);

// (x^2 + y^2) * e for a four-component expansion e: at most 32 components written to `h`.
std::size_t lifted_term(const double* e, double x, double y, double* h);

// The value with the stage that decided it: 0 the filter, 1 the second stage, 2 the tail
// correction, 3 the exact determinant.
struct InCircleTrace {
    double value;
    std::uint8_t stage;
};
InCircleTrace incircle_traced(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& d);

} // namespace tessik::geometry::cdt
