// The point interner of one arrangement: every vertex, explicit corner or implicit intersection
// point, gets one dense u32 id, and two points share an id exactly when their coordinates are
// equal, whatever their representations. Ids are kept sorted by the exact lexicographic order,
// compared through the stages from cheapest (cached interval boxes, cached fixed-width lambdas)
// to dearest (exact rationals).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kernel.hpp"
#include "kernel/fixed/width_module.hpp"
#include "kernel/interval.hpp"

namespace tessik::geometry::kernel::rational {
struct RationalLambda;
}

namespace tessik::geometry::kernel::interner {

class Interner {
public:
    // The id of the point; a point equal to no stored one is appended (the first representation
    // interned is the one kept).
    std::uint32_t intern(const ImplicitPoint& p);

    std::size_t size() const { return points_.size(); }
    const std::vector<ImplicitPoint>& points() const { return points_; }
    // Ids in exact lexicographic order of their points.
    const std::vector<std::uint32_t>& sorted() const { return sorted_; }
    const std::vector<std::optional<fixed::FixedLambda<8>>>& lambdas() const { return lambdas_; }
    const std::vector<interval::IntervalLambda>& boxes() const { return boxes_; }
    // The exact lambda (`rational::lambda_of`) of the id's point, made the first time an exact
    // stage asks for it: the points the cheaper stages cannot place are asked about again and
    // again, and making their rationals is most of an exact question's cost.
    const rational::RationalLambda& exact_lambda(std::uint32_t id) const;

private:
    // The order of stored id s against p (Negative: s comes first); `exact` holds p's exact
    // lambda once one comparison has needed it.
    Sign compare(std::uint32_t s, const ImplicitPoint& p,
                 const std::optional<fixed::FixedLambda<8>>& lambda,
                 const interval::IntervalLambda& box,
                 std::shared_ptr<const rational::RationalLambda>& exact) const;

    std::vector<ImplicitPoint> points_;
    std::vector<std::uint32_t> sorted_;
    std::vector<std::optional<fixed::FixedLambda<8>>> lambdas_;
    std::vector<interval::IntervalLambda> boxes_;
    // Shared, immutable: an interner copies as cheaply as before.
    mutable std::vector<std::shared_ptr<const rational::RationalLambda>> exact_;
};

} // namespace tessik::geometry::kernel::interner

namespace tessik::geometry::kernel {
using interner::Interner;
}
