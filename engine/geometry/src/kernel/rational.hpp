// The exact rational stage of the predicates: every f64 converted exactly, every expression
// evaluated in rationals of unbounded size through the ExactRational seam. It always decides, and
// it is the only stage that allocates. Nothing is cached: each call recomputes from the f64
// inputs.
//
// Every f64 that enters must be finite; a non-finite one stops the program ("kernel: non-finite
// coordinate reached the exact predicate"). The kernel drops non-finite triangles before it forms
// any point, so only a broken caller gets there.
//
// Notation as in kernel::interval: lambda / d is the point; d is never normalised and is zero for
// a degenerate implicit point, which makes every predicate whose sign rule names it answer Zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kernel.hpp"
#include "kernel/exact_number.hpp"

namespace tessik::geometry::kernel::rational {

using ExactPoint = std::array<ExactRational, 3>;

struct RationalLambda {
    ExactPoint lambda;
    ExactRational d;
};

// The exact value of a finite f64; stops the program on a non-finite one.
ExactRational exact(double x);

ExactPoint vec(const Point3& p);
ExactPoint sub3(const ExactPoint& a, const ExactPoint& b);
// a . (b x c).
ExactRational det3(const ExactPoint& a, const ExactPoint& b, const ExactPoint& c);
// The exact centroid of the first n points (n > 0).
ExactPoint average(std::span<const Point3> points, std::size_t n);

RationalLambda lambda_of(const ImplicitPoint& p);
RationalLambda lpi_lambda(const Lpi& p);
RationalLambda tpi_lambda(const Tpi& p);
// Cartesian coordinates; a degenerate point gives the centroid of its line's two points (Lpi) or
// of its first plane's three points (Tpi).
ExactPoint lpi_point(const Lpi& p);
ExactPoint tpi_point(const Tpi& p);
ExactPoint point_of(const ImplicitPoint& p);
// The same from the point's lambda already made (`lambda_of(p)`, read only for an implicit p).
ExactPoint point_of_given(const ImplicitPoint& p, const RationalLambda& lambda);

Sign orient2d_2i(const ImplicitPoint& a, const ImplicitPoint& b, const Point3& c,
                 std::uint8_t axis);
Sign orient2d_3i(const ImplicitPoint& a, const ImplicitPoint& b, const ImplicitPoint& c,
                 std::uint8_t axis);
// The same two from the points' lambdas (`lambda_of`).
Sign orient2d_2i_given(const RationalLambda& la, const RationalLambda& lb, const Point3& c,
                       std::uint8_t axis);
Sign orient2d_3i_given(const RationalLambda& la, const RationalLambda& lb, const RationalLambda& lc,
                       std::uint8_t axis);
Sign indirect_orient2d(const ExactPoint& lambda, const ExactRational& d, const Point3& b,
                       const Point3& c, std::uint8_t axis);
Sign indirect_orient3d(const ExactPoint& lambda, const ExactRational& d, const Point3& a,
                       const Point3& b, const Point3& c);
Sign lpi_orient2d(const Lpi& p, const Point3& b, const Point3& c, std::uint8_t axis);
Sign tpi_orient2d(const Tpi& p, const Point3& b, const Point3& c, std::uint8_t axis);
Sign lpi_orient3d(const Lpi& p, const Point3& a, const Point3& b, const Point3& c);
Sign tpi_orient3d(const Tpi& p, const Point3& a, const Point3& b, const Point3& c);
// Zero as soon as one of the four points is degenerate.
Sign orient3d_points(const ImplicitPoint& p, const ImplicitPoint& a, const ImplicitPoint& b,
                     const ImplicitPoint& c);
Sign orient2d_exact_pt(const ExactPoint& p, const Point3& b, const Point3& c, std::uint8_t axis);
Sign orient3d_exact_pt(const ExactPoint& p, const Point3& a, const Point3& b, const Point3& c);
// Negative when a comes first by x, then y, then z. A degenerate operand compares equal to every
// point.
Sign cmp_lex(const ImplicitPoint& a, const ImplicitPoint& b);
// The same from the lambdas of both points (`lambda_of`) and whether each is explicit.
Sign cmp_lex_given(const RationalLambda& la, bool ea, const RationalLambda& lb, bool eb);
// The sign of (a - b) . direction.
Sign cmp_along(const ImplicitPoint& a, const ImplicitPoint& b, const Point3& direction);

} // namespace tessik::geometry::kernel::rational
