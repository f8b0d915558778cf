/*
 * Turns implicit points and segments into float boxes and finds which items may overlap a query
 * box. A point's interval lambda is divided axis by axis into an outward-rounded range, and a
 * value that cannot be bounded ends as an empty optional, not an error. from_boxes splits the
 * items by whether they have a box and builds the hierarchy over those that do; overlapping then
 * maps its leaves back to input indices and adds the boxless items.
 */
#include "kernel/arrangement/mixed/broadphase.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace tessik::geometry::kernel::arrangement::mixed::broadphase {

namespace {

bool finite(const Point3& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Every f64 that defines the point is finite (3, 15 or 27 values).
bool all_finite(const ImplicitPoint& p) {
    return std::visit(
        [](const auto& q) {
            using T = std::decay_t<decltype(q)>;
            if constexpr (std::is_same_v<T, Explicit>)
                return finite(q.p);
            else if constexpr (std::is_same_v<T, Lpi>)
                return finite(q.p) && finite(q.q) && finite(q.r) && finite(q.s) && finite(q.t);
            else
                return std::all_of(q.planes.begin(), q.planes.end(),
                                   [](const Point3& x) { return finite(x); });
        },
        p);
}

// An interval that merely touches zero is refused too: [0, 2] fails, while [-3, -1] passes. Either
// sign will do, but quotient_range relies on it being constant.
bool usable_denominator(const RnInterval& d) {
    return std::isfinite(d.lo) && std::isfinite(d.hi) && d.lo <= d.hi &&
           !(d.lo <= 0.0 && 0.0 <= d.hi);
}

// The outward-rounded range of n / d on one axis; false when a bound or quotient is not finite.
bool quotient_range(const RnInterval& n, const RnInterval& d, double& lo, double& hi) {
    if (!(n.lo <= n.hi) || !std::isfinite(n.lo) || !std::isfinite(n.hi)) return false;
    // With d of one sign the quotient is monotone in each argument, so its extremes lie at the
    // corners: n = [-2, 4] over d = [2, 4] gives -1, -0.5, 2 and 1, hence a range just outside
    // [-1, 2].
    const double q[4] = {n.lo / d.lo, n.lo / d.hi, n.hi / d.lo, n.hi / d.hi};
    for (const double x : q)
        if (!std::isfinite(x)) return false;
    // Each division rounds to nearest, so one step outward covers its error.
    lo = interval::next_below(std::min({q[0], q[1], q[2], q[3]}));
    hi = interval::next_above(std::max({q[0], q[1], q[2], q[3]}));
    return std::isfinite(lo) && std::isfinite(hi);
}

} // namespace

std::optional<Aabb> segment_bounds(const interval::IntervalLambda& p,
                                   const interval::IntervalLambda& q) {
    if (!usable_denominator(p.d) || !usable_denominator(q.d)) return std::nullopt;
    Aabb box;
    for (int k = 0; k < 3; ++k) {
        double plo = 0, phi = 0, qlo = 0, qhi = 0;
        if (!quotient_range(p.lambda[k], p.d, plo, phi)) return std::nullopt;
        if (!quotient_range(q.lambda[k], q.d, qlo, qhi)) return std::nullopt;
        box.min[k] = std::min(plo, qlo);
        box.max[k] = std::max(phi, qhi);
    }
    return box;
}

Candidates Candidates::from_boxes(std::vector<std::optional<Aabb>> boxes) {
    Candidates c;
    std::vector<Aabb> bounded_boxes;
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        if (boxes[k]) {
            // The hierarchy numbers boxed items only: if just items 0 and 2 have boxes, its item 1
            // is input index 2.
            c.bounded.push_back(k);
            bounded_boxes.push_back(*boxes[k]);
        } else {
            c.unbounded.push_back(k);
        }
    }
    c.bvh = Bvh::from_aabbs(bounded_boxes);
    c.boxes = std::move(boxes);
    return c;
}

std::vector<std::size_t> Candidates::overlapping(const std::optional<Aabb>& query) const {
    std::vector<std::size_t> out;
    if (!query) {
        out.resize(boxes.size());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
        return out;
    }
    // With no boxed item the root is NONE, and descending from it would abort.
    if (bvh.root != kernel::broadphase::NONE) {
        std::vector<std::uint32_t> leaves;
        bvh.descend(bvh.root, *query, leaves);
        out.reserve(leaves.size() + unbounded.size());
        for (const std::uint32_t m : leaves) out.push_back(bounded[m]);
    }
    out.insert(out.end(), unbounded.begin(), unbounded.end());
    // Leaves arrive in tree order, so sorting restores input order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<Aabb> Candidates::points(const ImplicitPoint& p) {
    if (!all_finite(p)) return std::nullopt;
    const interval::IntervalLambda lam = interval::lambda_of(p);
    return segment_bounds(lam, lam);
}

std::optional<Aabb> Candidates::unvalidated(const ImplicitPoint& a, const ImplicitPoint& b) {
    if (!all_finite(a) || !all_finite(b)) return std::nullopt;
    return segment_bounds(interval::lambda_of(a), interval::lambda_of(b));
}

} // namespace tessik::geometry::kernel::arrangement::mixed::broadphase
