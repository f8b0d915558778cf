/*
 * Builds, evaluates and samples B-spline curves, rational when weights are given. make_curve
 * expands the knots and checks the sizes and ranges that the other functions index by without
 * checking again, so curves should come from it. sample walks the non-empty knot spans and calls
 * evaluate for each point, which finds the span and blends degree + 1 control points down to one.
 */
#include "profiles/bspline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tessik::geometry::profiles::bspline {

namespace {

// Degrees above this are not met in building models; the cap bounds the per-point scratch.
constexpr std::uint32_t MAX_DEGREE = 25;

// A control point with x, y and z already multiplied by its weight w, so that rational curves
// blend linearly and divide once at the end.
struct Homogeneous {
    double x, y, z, w;
};

// The span index k with knots[k] <= u < knots[k + 1], within [degree, n - 1].
std::size_t find_span(const BSplineCurve& c, double u) {
    const std::size_t n = c.control.size();
    const std::size_t p = c.degree;
    // No span starts at the end of the range, so the last non-empty one is used. With degree 2, 4
    // control points and knots 0 0 0 1 2 2 2, u = 2 gives k = 3.
    if (u >= c.knots[n]) {
        std::size_t k = n - 1;
        while (k > p && c.knots[k] >= c.knots[k + 1]) --k;
        return k;
    }
    // Searches knots[p] to knots[n] for the first knot above u; the span starts one before it.
    // With those same knots, u = 0.5 stops at index 3 and gives k = 2, and u = 1 gives k = 3.
    const auto it = std::upper_bound(c.knots.begin() + static_cast<std::ptrdiff_t>(p),
                                     c.knots.begin() + static_cast<std::ptrdiff_t>(n) + 1, u);
    const std::size_t k = static_cast<std::size_t>(it - c.knots.begin()) - 1;
    return std::clamp(k, p, n - 1);
}

} // namespace

Result<BSplineCurve> make_curve(std::uint32_t degree, std::vector<Vec3d> control,
                                std::span<const double> knot_values,
                                std::span<const std::uint32_t> multiplicities,
                                std::vector<double> weights) {
    auto refuse = [](std::string message) { return std::unexpected(Error::geometry(message)); };
    if (degree < 1 || degree > MAX_DEGREE) {
        return refuse(fmt::format("B-spline degree {} outside 1..{}", degree, MAX_DEGREE));
    }
    if (control.size() < degree + 1u) {
        return refuse(fmt::format("B-spline of degree {} needs at least {} control points, has {}",
                                  degree, degree + 1u, control.size()));
    }
    if (knot_values.size() != multiplicities.size()) {
        return refuse("B-spline knot and multiplicity lists differ in length");
    }
    // Four control points of degree 2 need 7 knots, for example values 0, 1, 2 with multiplicities
    // 3, 1, 3.
    const std::size_t expected = control.size() + degree + 1u;
    std::vector<double> knots;
    knots.reserve(expected);
    for (std::size_t i = 0; i < knot_values.size(); ++i) {
        if (!std::isfinite(knot_values[i])) return refuse("B-spline knot is not finite");
        if (i > 0 && knot_values[i] < knot_values[i - 1]) {
            return refuse("B-spline knots are not ascending");
        }
        // Tested before the insert, so a huge multiplicity cannot make the list grow past the
        // expected size.
        if (knots.size() + multiplicities[i] > expected) break; // counted below
        knots.insert(knots.end(), multiplicities[i], knot_values[i]);
    }
    if (knots.size() != expected) {
        std::size_t total = 0;
        for (const std::uint32_t m : multiplicities) total += m;
        return refuse(fmt::format("B-spline knot count {} does not match {} control points of "
                                  "degree {} (expected {})",
                                  total, control.size(), degree, expected));
    }
    // The curve is defined between these two knots. A positive length guarantees at least one span
    // to evaluate.
    if (!(knots[degree] < knots[control.size()])) {
        return refuse("B-spline parameter range is empty");
    }
    if (!weights.empty()) {
        if (weights.size() != control.size()) {
            return refuse("B-spline weight count differs from its control point count");
        }
        // Blends of positive weights stay positive, which the division at the end of evaluate
        // relies on.
        for (const double w : weights) {
            if (!(w > 0.0) || !std::isfinite(w)) return refuse("B-spline weight is not positive");
        }
    }
    BSplineCurve c;
    c.degree = degree;
    c.control = std::move(control);
    c.knots = std::move(knots);
    c.weights = std::move(weights);
    return c;
}

Vec3d evaluate(const BSplineCurve& c, double u) {
    u = std::clamp(u, c.first_parameter(), c.last_parameter());
    if (std::isnan(u)) u = c.first_parameter();
    const std::size_t p = c.degree;
    const std::size_t k = find_span(c, u);
    // Fits because make_curve refuses degrees above MAX_DEGREE.
    Homogeneous d[MAX_DEGREE + 1];
    for (std::size_t j = 0; j <= p; ++j) {
        const std::size_t i = j + k - p;
        const double w = c.weights.empty() ? 1.0 : c.weights[i];
        const Vec3d& q = c.control[i];
        d[j] = {q.x * w, q.y * w, q.z * w, w};
    }
    // De Boor's algorithm: each round blends neighbours, and after p rounds d[p] is the point.
    // With degree 1, knots 0 0 1 1 and u = 0.25, the only round has a = 0.25 and gives 0.75 of the
    // first point and 0.25 of the second.
    for (std::size_t r = 1; r <= p; ++r) {
        // Runs downwards because d[j] needs the previous round's d[j - 1], which an upward loop
        // would already have replaced.
        for (std::size_t j = p; j >= r; --j) {
            const std::size_t i = j + k - p;
            const double lo = c.knots[i], hi = c.knots[i + p + 1 - r];
            // Repeated knots can make the interval empty; a = 0 then avoids dividing by zero.
            const double a = hi > lo ? (u - lo) / (hi - lo) : 0.0;
            d[j] = {(1 - a) * d[j - 1].x + a * d[j].x, (1 - a) * d[j - 1].y + a * d[j].y,
                    (1 - a) * d[j - 1].z + a * d[j].z, (1 - a) * d[j - 1].w + a * d[j].w};
        }
    }
    const Homogeneous& h = d[p];
    return {h.x / h.w, h.y / h.w, h.z / h.w};
}

std::size_t segments_per_span(std::uint32_t degree, tessellation::TessellationQuality quality) {
    // Grows with the degree, before quality is applied: a cubic starts from 12 segments.
    const std::size_t base = std::max<std::size_t>(2, 4u * degree);
    return tessellation::scale_segments(base, 2, 64, quality);
}

std::vector<Vec3d> sample(const BSplineCurve& c, tessellation::TessellationQuality quality) {
    const std::size_t per_span = segments_per_span(c.degree, quality);
    const double first = c.first_parameter(), last = c.last_parameter();
    std::vector<Vec3d> out;
    out.push_back(evaluate(c, first));
    double a = first;
    // Covers the knots after the range start up to knots[n]. Neighbouring spans share a point, and
    // each span adds only the points after its start: knots 0 0 0 1 2 2 2 with 8 segments per span
    // give 1 + 8 + 8 = 17 points.
    for (std::size_t i = c.degree + 1; i < c.knots.size() - c.degree; ++i) {
        const double b = c.knots[i];
        // Repeated knots form spans of zero length, which would only add duplicate points.
        if (!(b > a)) continue;
        for (std::size_t s = 1; s <= per_span; ++s) {
            // The last step uses b itself, so the span ends exactly on the knot without rounding
            // error.
            const double u = s == per_span ? b
                                           : a + (b - a) * static_cast<double>(s) /
                                                     static_cast<double>(per_span);
            out.push_back(evaluate(c, u));
        }
        a = b;
        if (a >= last) break;
    }
    return out;
}

} // namespace tessik::geometry::profiles::bspline
