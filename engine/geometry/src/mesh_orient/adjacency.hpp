// Edge adjacency of welded triangles: only an edge used by exactly two half-edges links its two
// triangles. Half-edge 3t + k runs from corner k to corner k + 1 of triangle t.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace tessik::geometry::mesh_orient::adjacency {

// Partner entries are as narrow as the half-edge count allows; all ones means no partner.
template <class P>
inline constexpr P NO_PARTNER = std::numeric_limits<P>::max();

// A half-edge filed under the lower welded id of its edge: the higher id and the half-edge.
template <class P>
struct Filed {
    std::uint32_t upper;
    P half_edge;
};

// The half-edges grouped by the lower welded id of their edges, in arrays of one entry per
// welded vertex and one per half-edge: a few bytes a half-edge where a hash map of edges would
// take some 40 a slot, and no hashing.
template <class P>
struct EdgeScratch {
    std::vector<std::uint32_t> start; // per welded id, then one past the last
    std::vector<Filed<P>> filed;
};

// Fills `partner` (one entry per half-edge of `welded`, three welded ids per triangle, each below
// `vertices`) and leaves degenerate half-edges, boundary edges and edges used three or more times
// unpaired.
template <class P>
void build(std::span<const std::uint32_t> welded, std::size_t vertices, EdgeScratch<P>& s,
           std::vector<P>& partner) {
    partner.assign(welded.size(), NO_PARTNER<P>);
    const std::size_t n = welded.size() / 3;
    const auto ends = [&](std::size_t he) {
        const std::size_t t = he / 3, k = he % 3;
        const std::uint32_t a = welded[3 * t + k], b = welded[3 * t + (k + 1) % 3];
        return std::pair{std::min(a, b), std::max(a, b)};
    };
    s.start.assign(vertices + 1, 0);
    std::size_t used = 0;
    for (std::size_t he = 0; he < 3 * n; ++he) {
        const auto [lo, hi] = ends(he);
        if (lo == hi) continue;
        ++s.start[lo + 1];
        ++used;
    }
    for (std::size_t v = 0; v < vertices; ++v) s.start[v + 1] += s.start[v];
    s.filed.resize(used);
    {
        // Filled in half-edge order; `start[v]` runs ahead and is put back below.
        for (std::size_t he = 0; he < 3 * n; ++he) {
            const auto [lo, hi] = ends(he);
            if (lo == hi) continue;
            s.filed[s.start[lo]++] = Filed<P>{hi, static_cast<P>(he)};
        }
        for (std::size_t v = vertices; v > 0; --v) s.start[v] = s.start[v - 1];
        s.start[0] = 0;
    }
    for (std::size_t v = 0; v < vertices; ++v) {
        const auto first = s.filed.begin() + s.start[v], last = s.filed.begin() + s.start[v + 1];
        if (last - first < 2) continue;
        std::sort(first, last, [](const Filed<P>& x, const Filed<P>& y) {
            return x.upper != y.upper ? x.upper < y.upper : x.half_edge < y.half_edge;
        });
        // Each run is one edge: two half-edges pair, three or more leave the edge dead.
        for (auto run = first; run != last;) {
            auto end = run + 1;
            while (end != last && end->upper == run->upper) ++end;
            if (end - run == 2) {
                partner[run->half_edge] = run[1].half_edge;
                partner[run[1].half_edge] = run->half_edge;
            }
            run = end;
        }
    }
}

} // namespace tessik::geometry::mesh_orient::adjacency
