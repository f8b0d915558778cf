/*
 * Decides whether unbalanced edges cancel out once nearly collinear ones are taken together. Edges
 * are sorted, grouped onto lines with the longest first, and each line is then swept along its
 * direction, summing signed excesses between neighbouring endpoints. Distances are in key cells,
 * because the endpoints are integer vertex keys read as doubles.
 */
#include "mesh_check/hairline.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessik::geometry::mesh_check::hairline {
namespace {

using V3 = std::array<double, 3>;

constexpr double SWEEP_EPS = 1e-6;

V3 to_f64(const VertexKey& k) { return {double(k[0]), double(k[1]), double(k[2])}; }
V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Distance of p from the line; NaN never qualifies.
bool near_line(const Line& line, const V3& p) {
    // The line has no ends here, so an edge lying beyond the one that anchored it can still join.
    // The projection relies on a unit direction.
    const V3 v = sub(p, line.anchor);
    const double s = dot(v, line.direction);
    const V3 perp{v[0] - s * line.direction[0], v[1] - s * line.direction[1],
                  v[2] - s * line.direction[2]};
    const double d = std::sqrt(dot(perp, perp));
    return d <= MAX_OFFSET_CELLS;
}

struct Edge {
    V3 from, to;
    std::int64_t excess;
};

bool line_nets_to_zero(const Line& line, const std::vector<Edge>& edges) {
    struct Interval {
        double lo, hi;
        std::int64_t weight;
    };
    std::vector<Interval> cover;
    std::vector<double> breaks;
    for (const std::size_t m : line.members) {
        const Edge& e = edges[m];
        const double sf = dot(sub(e.from, line.anchor), line.direction);
        const double st = dot(sub(e.to, line.anchor), line.direction);
        // An edge running against the line enters with its sign turned, so all weights share one
        // direction. Excess 1 over 0 to 10 meets -1 over 0 to 4 and over 4 to 10, and both gaps
        // net to zero.
        cover.push_back({std::min(sf, st), std::max(sf, st), st >= sf ? e.excess : -e.excess});
        breaks.push_back(sf);
        breaks.push_back(st);
    }
    // A total order even with NaN, which a plain less-than would not give std::sort.
    std::sort(breaks.begin(), breaks.end(),
              [](double a, double b) { return std::strong_order(a, b) < 0; });
    double run = 0.0;
    for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
        const double p = breaks[i], q = breaks[i + 1];
        // A gap this narrow neither extends nor resets the run.
        if (q - p <= SWEEP_EPS) continue;
        // No interval begins or ends strictly between neighbouring breaks, so the midpoint stands
        // for the whole gap.
        const double m = (p + q) * 0.5;
        std::int64_t net = 0;
        for (const Interval& c : cover)
            if (c.lo - SWEEP_EPS <= m && m <= c.hi + SWEEP_EPS) net += c.weight;
        if (net != 0) {
            // Adjacent open gaps add up: 1.5 and 1.0 cells make 2.5 and fail, but with a cancelled
            // stretch between them the run restarts and both pass.
            run += q - p;
            if (run > MAX_OFFSET_CELLS) return false;
        } else {
            run = 0.0;
        }
    }
    return true;
}

} // namespace

bool hairline_closed(std::span<const UnbalancedEdge> input) {
    if (input.empty()) return true;
    if (input.size() > MAX_EDGES) return false;
    std::vector<UnbalancedEdge> sorted(input.begin(), input.end());
    std::sort(sorted.begin(), sorted.end(), [](const UnbalancedEdge& a, const UnbalancedEdge& b) {
        return std::tie(a.from, a.to) < std::tie(b.from, b.to);
    });
    std::vector<Edge> edges;
    edges.reserve(sorted.size());
    for (const auto& e : sorted) edges.push_back({to_f64(e.from), to_f64(e.to), e.excess});

    // Group the longest edges first, so that a long edge anchors the line that its shorter
    // collinear partners join.
    std::vector<std::size_t> order(edges.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<double> len2(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const V3 d = sub(edges[i].to, edges[i].from);
        len2[i] = dot(d, d);
    }
    // Stable, so equally long edges keep the endpoint order set above and the grouping does not
    // follow the order of the input.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::strong_order(len2[a], len2[b]) > 0;
    });

    std::vector<Line> lines;
    for (const std::size_t i : order) {
        const V3 d = sub(edges[i].to, edges[i].from);
        const double len = std::sqrt(dot(d, d));
        // The negated comparison also rejects NaN; no unit direction exists without a usable
        // length.
        if (!(len >= 1e-12) || !std::isfinite(len)) return false;
        Line* home = nullptr;
        for (Line& line : lines) {
            if (near_line(line, edges[i].from) && near_line(line, edges[i].to)) {
                home = &line;
                break;
            }
        }
        if (home) {
            home->members.push_back(i);
        } else {
            const double inv = 1.0 / len;
            // Anchor and direction stay those of this first edge; later members do not refit them.
            lines.push_back(Line{{i}, edges[i].from, {d[0] * inv, d[1] * inv, d[2] * inv}});
        }
    }
    for (const Line& line : lines)
        if (!line_nets_to_zero(line, edges)) return false;
    return true;
}

} // namespace tessik::geometry::mesh_check::hairline
