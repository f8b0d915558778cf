/*
 * Evaluates B-spline curve points and surface grids from control points, optional weights and
 * knots already written out with their repeats. Curves and surfaces share one routine that fills a
 * caller-owned buffer with the whole row of basis values at a parameter. The curve sums that row
 * against its points; the surface strips the zeros from its u and v rows and sums their products.
 * Rows for v are computed ahead and shared between the u samples as far as a fixed budget allows.
 * Positions are written u outer, v inner, and the triangle indices rely on that order.
 */
#include "advanced_face/bspline.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessik::geometry::advanced_face::bspline {

namespace {

constexpr double SPAN_EPS = 1e-10;
constexpr double TERM_EPS = 1e-10;
// The right end of a surface's domain is sampled just inside it, so a sample never lands on the
// closing knot where only the right-end rule would give it a basis.
constexpr double END_INSET = 1e-6;
// Cached v tables (non-zero entries, summed over all samples) stay within this many entries.
constexpr std::size_t V_CACHE_BUDGET = 4096;

// The basis table into `out` (reused between calls so surfaces allocate per call, not per
// sample); `out` ends with exactly n entries.
void basis_into(std::uint32_t degree, std::span<const double> U, std::size_t n, double t,
                std::vector<double>& out) {
    out.clear();
    const std::size_t m = U.size();
    if (n == 0 || m <= 1) {
        out.assign(n, 0.0);
        return;
    }
    const std::size_t p = std::min(degree, MAX_DEGREE);
    // A row of n functions of degree p rests on n + p spans, and each level below removes one
    // entry. With surplus knots one extra entry remains, which the final resize cuts off. The
    // limit m - 1 keeps U[i + 1] inside the knots.
    const std::size_t c = std::min(n + p + 1, m - 1);
    bool any = false;
    for (std::size_t i = 0; i < c; ++i) {
        const bool in = U[i] <= t && t < U[i + 1];
        out.push_back(in ? 1.0 : 0.0);
        any = any || in;
    }
    // Close the domain on the right: the last non-empty span ending at t takes the value.
    if (!any && m - 1 >= p && t == U[m - 1 - p]) {
        // Knots {0, 0, 1, 1} with p = 1 and t = 1 fall in no half-open span. The search passes
        // over the empty span 2 and sets entry 1; the recursion then yields {0, 1}, the full value
        // on the last function.
        for (std::size_t i = c; i-- > 0;) {
            if (U[i] < U[i + 1] && U[i + 1] == t) {
                out[i] = 1.0;
                break;
            }
        }
    }
    for (std::size_t k = 1; k <= p; ++k) {
        const std::size_t prev = out.size();
        // Too few spans for the degree leave nothing to combine, so the table is emptied and the
        // resize below turns it into zeros.
        if (prev <= 1) {
            out.clear();
            break;
        }
        // In place: entry j reads entries j and j + 1 of the previous level only.
        for (std::size_t j = 0; j + 1 < prev; ++j) {
            double left = 0.0;
            if (j + k < m) {
                const double d = U[j + k] - U[j];
                // Repeated knots make this width zero; the term then stays 0 instead of being
                // divided by it.
                if (std::abs(d) >= SPAN_EPS) left = (t - U[j]) / d * out[j];
            }
            double right = 0.0;
            if (j + k + 1 < m) {
                const double d = U[j + k + 1] - U[j + 1];
                if (std::abs(d) >= SPAN_EPS) right = (U[j + k + 1] - t) / d * out[j + 1];
            }
            out[j] = left + right;
        }
        out.pop_back();
    }
    out.resize(n, 0.0);
}

struct Entry {
    std::uint32_t index;
    double value;
};

// A row of degree p has at most p + 1 non-zero values, so the surface sum visits a few products
// instead of the whole grid. The index is kept to find the control point again.
void reduce_into(const std::vector<double>& table, std::vector<Entry>& out) {
    out.clear();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i] != 0.0) out.push_back({static_cast<std::uint32_t>(i), table[i]});
    }
}

// The clamp to lo is applied last, so a domain narrower than the inset still samples at lo. With
// lo = 0, hi = 1 and 4 segments, i = 4 gives 0.999999.
double sample_parameter(double lo, double hi, std::uint32_t i, std::uint32_t segments) {
    const double f = segments == 0 ? 0.0 : static_cast<double>(i) / segments;
    const double x = lo + f * (hi - lo);
    return std::max(std::min(x, hi - END_INSET), lo);
}

} // namespace

std::vector<double> bspline_basis_table(std::uint32_t degree, std::span<const double> knots,
                                        std::size_t n, double t) {
    std::vector<double> out;
    // The degree-0 level can be p + 1 entries longer than the result, so room for it is reserved
    // too.
    out.reserve(n + std::min(degree, MAX_DEGREE) + 1);
    basis_into(degree, knots, n, t, out);
    return out;
}

Vec3d evaluate_bspline_curve(std::uint32_t degree, std::span<const Vec3d> control,
                             std::span<const double> weights, bool rational, double t,
                             std::span<const double> knots) {
    const std::vector<double> N = bspline_basis_table(degree, knots, control.size(), t);
    Vec3d acc{0, 0, 0};
    double sum = 0.0;
    for (std::size_t j = 0; j < control.size(); ++j) {
        // Written as a negation so that a NaN basis value is skipped as well.
        if (!(std::abs(N[j]) > TERM_EPS)) continue;
        double w = N[j];
        // Points beyond the end of the weight list keep weight 1.
        if (rational && j < weights.size()) w *= weights[j];
        acc = acc + control[j] * w;
        sum += w;
    }
    // A weighted sum of zero or below has no meaningful projection; the raw sum is kept.
    if (rational && sum > 0.0) return acc * (1.0 / sum);
    return acc;
}

std::optional<SurfaceGrid> tessellate_bspline_surface(
    std::uint32_t p, std::uint32_t q, const std::vector<std::vector<Vec3d>>& P,
    std::span<const double> U, std::span<const double> V,
    const std::vector<std::vector<double>>* weights, std::uint32_t nu, std::uint32_t nv) {
    const std::size_t R = P.size();
    const std::size_t mu = U.size(), mv = V.size();
    const std::size_t first = R == 0 ? 0 : P[0].size();
    // Four rows at degree 3 need at least 8 knots. Passing this test also keeps the four domain
    // lookups below in range. The v test measures the first row, while the v tables are sized for
    // the longest one.
    if (mu < std::size_t{p} + R + 1 || mv < std::size_t{q} + first + 1 || p >= mu || q >= mv) {
        return std::nullopt;
    }
    std::size_t longest = 0;
    for (const auto& row : P) longest = std::max(longest, row.size());

    const double u_lo = U[p], u_hi = U[mu - 1 - p];
    const double v_lo = V[q], v_hi = V[mv - 1 - q];

    std::vector<double> table;
    std::vector<Entry> scratch_v;
    // Cached reduced v tables: offsets into one pool, or none when the budget was spent.
    std::vector<Entry> pool;
    std::vector<std::pair<std::size_t, std::size_t>> cached(nv + 1u, {0, 0});
    std::vector<bool> is_cached(nv + 1u, false);
    for (std::uint32_t j = 0; j <= nv; ++j) {
        basis_into(q, V, longest, sample_parameter(v_lo, v_hi, j, nv), table);
        reduce_into(table, scratch_v);
        // A sample that does not fit is recomputed in the main loop, and a later, smaller one may
        // still fit. Cubic rows hold at most 4 entries, so 1024 of them always fit.
        if (pool.size() + scratch_v.size() > V_CACHE_BUDGET) continue;
        // Offsets are stored rather than pointers because the pool may move while it grows.
        cached[j] = {pool.size(), scratch_v.size()};
        pool.insert(pool.end(), scratch_v.begin(), scratch_v.end());
        is_cached[j] = true;
    }

    SurfaceGrid out;
    out.positions.reserve(std::size_t{nu + 1u} * (nv + 1u) * 3);
    std::vector<Entry> nu_entries;
    for (std::uint32_t i = 0; i <= nu; ++i) {
        basis_into(p, U, R, sample_parameter(u_lo, u_hi, i, nu), table);
        reduce_into(table, nu_entries);
        for (std::uint32_t j = 0; j <= nv; ++j) {
            std::span<const Entry> ve;
            if (is_cached[j]) {
                ve = std::span<const Entry>(pool).subspan(cached[j].first, cached[j].second);
            } else {
                // Same parameter and same routine as the cached path, so the budget changes the
                // cost and not the result. The view into scratch_v lasts until the next uncached
                // sample.
                basis_into(q, V, longest, sample_parameter(v_lo, v_hi, j, nv), table);
                reduce_into(table, scratch_v);
                ve = scratch_v;
            }
            Vec3d acc{0, 0, 0};
            double sum = 0.0;
            for (const Entry& eu : nu_entries) {
                const auto& row = P[eu.index];
                const std::vector<double>* wrow =
                    weights && eu.index < weights->size() ? &(*weights)[eu.index] : nullptr;
                for (const Entry& ev : ve) {
                    // Rows may differ in length; a short row adds nothing for its absent points.
                    if (ev.index >= row.size()) continue;
                    double w = eu.value * ev.value;
                    // The threshold applies to the bare basis product, before the weight, so a
                    // small weight alone does not drop a point.
                    if (!(std::abs(w) > TERM_EPS)) continue;
                    if (wrow && ev.index < wrow->size()) w *= (*wrow)[ev.index];
                    acc = acc + row[ev.index] * w;
                    sum += w;
                }
            }
            if (weights && std::abs(sum) > TERM_EPS) acc = acc * (1.0 / sum);
            out.positions.push_back(static_cast<float>(acc.x));
            out.positions.push_back(static_cast<float>(acc.y));
            out.positions.push_back(static_cast<float>(acc.z));
        }
    }
    out.indices.reserve(std::size_t{nu} * nv * 6);
    for (std::uint32_t i = 0; i < nu; ++i) {
        for (std::uint32_t j = 0; j < nv; ++j) {
            // With nv = 2, cell i = 1, j = 0 has a = 3 and the corners 3, 4, 7 and 6, giving the
            // triangles (3, 4, 7) and (3, 7, 6).
            const std::uint32_t a = i * (nv + 1) + j;
            for (const std::uint32_t k : {a, a + 1, a + nv + 2, a, a + nv + 2, a + nv + 1}) {
                out.indices.push_back(k);
            }
        }
    }
    return out;
}

} // namespace tessik::geometry::advanced_face::bspline
