// The entry of the fixed-width predicate family: six dispatchers that ask the seven width modules
// (w256, w512, w1024, f256, f512, f1024, f2048, in this order) the same question and return the
// first decided answer, or UNDECIDED (255) when none decides; the per-point lambda cache entry
// (`cached_lambda`, one canonical 512-bit lambda in units of 2^-16) and the two predicates that
// answer from cache entries without quantising again. Answers are Sign bytes; comparisons answer
// Negative when the first point comes first. No allocation.
#pragma once

#include <cstdint>
#include <optional>

#include "kernel.hpp"
#include "kernel/fixed/width_module.hpp"

namespace tessik::geometry::kernel::fixed {

std::uint8_t orient2d_2i(const ImplicitPoint& a, const ImplicitPoint& b, const Point3& c,
                         std::uint8_t axis);
std::uint8_t orient2d_3i(const ImplicitPoint& a, const ImplicitPoint& b, const ImplicitPoint& c,
                         std::uint8_t axis);
std::uint8_t indirect_orient2d(const ImplicitPoint& p, const Point3& b, const Point3& c,
                               std::uint8_t axis);
std::uint8_t indirect_orient3d(const ImplicitPoint& p, const Point3& a, const Point3& b,
                               const Point3& c);
std::uint8_t cmp_lex(const ImplicitPoint& a, const ImplicitPoint& b);
std::uint8_t cmp_along(const ImplicitPoint& a, const ImplicitPoint& b, const Point3& direction);

// The cache entry of a point: lambda / d is its coordinate times 2^16, d > 0, and d = 1 whenever
// d divides all three numerators (no common divisor is taken otherwise). Nothing when neither
// 512-bit module can express the point or the point is degenerate.
std::optional<FixedLambda<8>> cached_lambda(const ImplicitPoint& p);

// From two or three present cache entries. The order from coordinate `first` on, the ones
// before it known to be equal.
std::uint8_t cmp_lex_from_lam(const FixedLambda<8>& a, const FixedLambda<8>& b, int first = 0);
// What `cmp_lex_from_lam(a, a, first)` answers, without its products: Zero, or UNDECIDED where
// one of its checked products would overflow. The point interner asks it whenever the two
// lambdas it compares are equal, as they are at the end of most searches for a point met again.
std::uint8_t cmp_lex_self(const FixedLambda<8>& a, int first = 0);
std::uint8_t orient2d_from_lam(const FixedLambda<8>& a, const FixedLambda<8>& b,
                               const FixedLambda<8>& c, std::uint8_t axis);

// orient2d_from_lam(a, b, c, axis) for many c against one (a, b): the products of a and b are
// made the first time a c needs them and kept. The entries must outlive it.
class PreparedLamOrient2d {
public:
    PreparedLamOrient2d(const FixedLambda<8>& a, const FixedLambda<8>& b, std::uint8_t axis);
    std::uint8_t operator()(const FixedLambda<8>& c);

private:
    const FixedLambda<8>& a_;
    const FixedLambda<8>& b_;
    std::uint8_t axis_;
    bool made_ = false;
    std::optional<FixedInt<8>> uu_, uv_;
};

} // namespace tessik::geometry::kernel::fixed
