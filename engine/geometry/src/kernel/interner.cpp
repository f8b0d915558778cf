#include "kernel/interner.hpp"

#include "kernel/fixed.hpp"
#include "kernel/rational.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::interner {

const rational::RationalLambda& Interner::exact_lambda(std::uint32_t id) const {
    if (exact_.size() < points_.size()) exact_.resize(points_.size());
    auto& slot = exact_[id];
    if (!slot)
        slot = std::make_shared<const rational::RationalLambda>(rational::lambda_of(points_[id]));
    return *slot;
}

Sign Interner::compare(std::uint32_t s, const ImplicitPoint& p,
                       const std::optional<fixed::FixedLambda<8>>& lambda,
                       const interval::IntervalLambda& box,
                       std::shared_ptr<const rational::RationalLambda>& exact) const {
    std::uint8_t answer = interval::cmp_lex_from_lam_iv(boxes_[s], box);
    if (answer != UNDECIDED) return static_cast<Sign>(answer);
    if (lambdas_[s] && lambda) {
        answer = fixed::cmp_lex_from_lam(*lambdas_[s], *lambda);
        if (answer != UNDECIDED) return static_cast<Sign>(answer);
    }
    answer = interval::cmp_lex_given(points_[s], boxes_[s], p, box);
    if (answer != UNDECIDED) return static_cast<Sign>(answer);
    budget::tick();
    // Both exact stages give the exact sign; the rationals, made once per point, are the cheaper
    // of the two for a point that has come this far.
    if (!exact) exact = std::make_shared<const rational::RationalLambda>(rational::lambda_of(p));
    return rational::cmp_lex_given(exact_lambda(s), is_explicit(points_[s]), *exact,
                                   is_explicit(p));
}

std::uint32_t Interner::intern(const ImplicitPoint& p) {
    const std::optional<fixed::FixedLambda<8>> lambda = fixed::cached_lambda(p);
    const interval::IntervalLambda box = interval::lambda_of(p);
    std::shared_ptr<const rational::RationalLambda> exact;
    std::size_t position = 0;
    if (!sorted_.empty()) {
        std::size_t start = 0, size = sorted_.size();
        while (size > 1) {
            const std::size_t half = size / 2, mid = start + half;
            if (compare(sorted_[mid], p, lambda, box, exact) != Sign::Positive) start = mid;
            size -= half;
        }
        const Sign last = compare(sorted_[start], p, lambda, box, exact);
        if (last == Sign::Zero) return sorted_[start];
        position = last == Sign::Negative ? start + 1 : start;
    }
    const auto id = static_cast<std::uint32_t>(points_.size());
    points_.push_back(p);
    lambdas_.push_back(lambda);
    boxes_.push_back(box);
    if (exact) {
        exact_.resize(points_.size());
        exact_[id] = std::move(exact);
    }
    sorted_.insert(sorted_.begin() + static_cast<std::ptrdiff_t>(position), id);
    return id;
}

} // namespace tessik::geometry::kernel::interner
