// One width module of the fixed-width predicate family: every f64 input is snapped onto an
// integer grid of scale 2^SCALE_EXP (only coordinates already on the grid are accepted, none is
// rounded), implicit points get integer homogeneous coordinates (lambda, d) in FixedInt<N>, and
// each predicate is evaluated in checked N-limb arithmetic. A coordinate off the grid, not finite
// or of grid magnitude 9e18 or more, and any overflow, make the module answer UNDECIDED (or
// nothing); an answer it gives is always the exact sign. The point is lambda / (d * 2^SCALE_EXP),
// d may be negative, and d = 0 marks a degenerate implicit point.
//
// The seven modules are instances of this template (kernel/fixed/modules.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "kernel.hpp"
#include "kernel/fixed_int.hpp"

namespace tessik::geometry::kernel::fixed {

template <std::size_t N>
using FixedVec = std::array<FixedInt<N>, 3>;

template <std::size_t N>
struct FixedLambda {
    FixedVec<N> lambda{};
    FixedInt<N> d{};
    bool operator==(const FixedLambda&) const = default;
};

// A plane n . X = k in grid units; exists only inside lambda_of.
template <std::size_t N>
struct FixedPlane {
    FixedVec<N> n{};
    FixedInt<N> k{};
};

// Grid values must stay below this magnitude, so each fits a signed 64-bit integer.
inline constexpr double QUANTISATION_BOUND = 9e18;

template <std::size_t N, int SCALE_EXP>
struct WidthModule {
    static constexpr double SCALE = static_cast<double>(std::uint64_t{1} << SCALE_EXP);

    // x * scale as an integer, or nothing (off the grid, not finite, too large).
    static std::optional<FixedInt<N>> quantise(double x);
    static std::optional<FixedVec<N>> vec(const Point3& p);
    static std::optional<FixedVec<N>> sub3(const FixedVec<N>& a, const FixedVec<N>& b);
    // p . (q x r).
    static std::optional<FixedInt<N>> det3(const FixedVec<N>& p, const FixedVec<N>& q,
                                           const FixedVec<N>& r);
    static std::optional<FixedPlane<N>> plane(const Point3& a, const Point3& b, const Point3& c);
    static std::optional<FixedLambda<N>> tpi_lambda(const Tpi& p);
    // The narrowest module, the one every exact orientation of the cascade asks first, keeps the
    // lambdas of intersection points it made through a memo of their writing.
    static std::optional<FixedLambda<N>> lambda_of(const ImplicitPoint& p);
    static std::optional<FixedLambda<N>> made_lambda(const ImplicitPoint& p);

    static std::uint8_t orient2d_2i(const ImplicitPoint& a, const ImplicitPoint& b, const Point3& c,
                                    std::uint8_t axis);
    static std::uint8_t orient2d_3i(const ImplicitPoint& a, const ImplicitPoint& b,
                                    const ImplicitPoint& c, std::uint8_t axis);
    static std::uint8_t indirect_orient2d(const ImplicitPoint& p, const Point3& b, const Point3& c,
                                          std::uint8_t axis);
    static std::uint8_t indirect_orient3d(const ImplicitPoint& p, const Point3& a, const Point3& b,
                                          const Point3& c);
    static std::uint8_t cmp_lex(const ImplicitPoint& a, const ImplicitPoint& b);
    static std::uint8_t cmp_along(const ImplicitPoint& a, const ImplicitPoint& b,
                                  const Point3& direction);
};

// Compiled once, in kernel/fixed/width_module.cpp.
extern template struct WidthModule<4, 16>;
extern template struct WidthModule<8, 16>;
extern template struct WidthModule<16, 16>;
extern template struct WidthModule<4, 36>;
extern template struct WidthModule<8, 36>;
extern template struct WidthModule<16, 36>;
extern template struct WidthModule<32, 36>;

} // namespace tessik::geometry::kernel::fixed
