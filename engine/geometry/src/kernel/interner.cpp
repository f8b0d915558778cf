#include "kernel/interner.hpp"

#include "kernel/fixed.hpp"
#include "kernel/rational.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::interner {

Sign Interner::compare(std::uint32_t s, const ImplicitPoint& p,
                       const std::optional<fixed::FixedLambda<8>>& lambda,
                       const interval::IntervalLambda& box) const {
    std::uint8_t answer = interval::cmp_lex_from_lam_iv(boxes_[s], box);
    if (answer != UNDECIDED) return static_cast<Sign>(answer);
    if (lambdas_[s] && lambda) {
        answer = fixed::cmp_lex_from_lam(*lambdas_[s], *lambda);
        if (answer != UNDECIDED) return static_cast<Sign>(answer);
    }
    answer = interval::cmp_lex(points_[s], p);
    if (answer != UNDECIDED) return static_cast<Sign>(answer);
    budget::tick();
    answer = fixed::cmp_lex(points_[s], p);
    if (answer != UNDECIDED) return static_cast<Sign>(answer);
    return rational::cmp_lex(points_[s], p);
}

std::uint32_t Interner::intern(const ImplicitPoint& p) {
    const std::optional<fixed::FixedLambda<8>> lambda = fixed::cached_lambda(p);
    const interval::IntervalLambda box = interval::lambda_of(p);
    std::size_t position = 0;
    if (!sorted_.empty()) {
        std::size_t start = 0, size = sorted_.size();
        while (size > 1) {
            const std::size_t half = size / 2, mid = start + half;
            if (compare(sorted_[mid], p, lambda, box) != Sign::Positive) start = mid;
            size -= half;
        }
        const Sign last = compare(sorted_[start], p, lambda, box);
        if (last == Sign::Zero) return sorted_[start];
        position = last == Sign::Negative ? start + 1 : start;
    }
    const auto id = static_cast<std::uint32_t>(points_.size());
    points_.push_back(p);
    lambdas_.push_back(lambda);
    boxes_.push_back(box);
    sorted_.insert(sorted_.begin() + static_cast<std::ptrdiff_t>(position), id);
    return id;
}

} // namespace tessik::geometry::kernel::interner
