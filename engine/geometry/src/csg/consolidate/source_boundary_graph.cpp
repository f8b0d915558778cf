/*
 * Numbers the corners of a triangle soup by exact coordinates, then works on those indices alone.
 * The uses collected for each undirected edge first decide whether the soup is an acceptable
 * surface and then link neighbouring triangles, so that a flood fill can split it into components.
 * The triples and one component are what the ring extraction takes: it cancels opposite directed
 * edges and chains the survivors into closed cycles. No state is kept between calls.
 */
#include "csg/consolidate/source_boundary_graph.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "csg/consolidate/invariant.hpp"

namespace tessik::geometry::csg::consolidate::source_boundary_graph {

namespace {

using Key = std::array<std::uint64_t, 3>;

Key key_of(const Point3d& p) {
    Key k;
    for (int i = 0; i < 3; ++i) k[i] = p[i] == 0.0 ? 0 : std::bit_cast<std::uint64_t>(p[i]);
    return k;
}

// One traversal of an edge by a triangle.
struct Use {
    std::uint32_t triangle, from, to;
};

} // namespace

std::optional<Partition> partition(std::span<const PlaneTri> records) {
    Partition out;
    std::map<Key, std::uint32_t> lookup;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Use>> edges;
    out.triangles.reserve(records.size());
    for (const PlaneTri& r : records) {
        Triple t{};
        const Point3d* corners[3] = {&r.p0, &r.p1, &r.p2};
        for (int k = 0; k < 3; ++k) {
            const Point3d& p = *corners[k];
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                return std::nullopt;
            // The proposed number is the current point count, and a point is stored only when its
            // key is new, so numbers and positions in `points` stay in step. Records (A,B,C) and
            // (A,C,D) become 0,1,2 and 0,2,3.
            const auto [it, inserted] =
                lookup.try_emplace(key_of(p), static_cast<std::uint32_t>(out.points.size()));
            if (inserted) out.points.push_back(p);
            t[k] = it->second;
        }
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) return std::nullopt;
        const auto index = static_cast<std::uint32_t>(out.triangles.size());
        out.triangles.push_back(t);
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k], b = t[(k + 1) % 3];
            // The smaller index goes first so that both directions share one list: 2→0 of triangle
            // 0,1,2 and 0→2 of triangle 0,2,3 both land under {0,2}.
            edges[{std::min(a, b), std::max(a, b)}].push_back({index, a, b});
        }
    }

    std::vector<std::vector<std::uint32_t>> adjacent(out.triangles.size());
    for (const auto& [edge, uses] : edges) {
        if (uses.size() == 1) continue;
        if (uses.size() != 2) return std::nullopt;
        const Use& u0 = uses[0];
        const Use& u1 = uses[1];
        if (u0.from != u1.to || u0.to != u1.from || u0.triangle == u1.triangle) return std::nullopt;
        adjacent[u0.triangle].push_back(u1.triangle);
        adjacent[u1.triangle].push_back(u0.triangle);
    }

    std::vector<bool> visited(out.triangles.size(), false);
    std::vector<std::uint32_t> stack;
    for (std::uint32_t start = 0; start < out.triangles.size(); ++start) {
        if (visited[start]) continue;
        std::vector<std::uint32_t> component;
        visited[start] = true;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::uint32_t t = stack.back();
            stack.pop_back();
            component.push_back(t);
            for (const std::uint32_t n : adjacent[t])
                if (!visited[n]) {
                    // Marked when pushed, not when popped; otherwise a triangle reachable across
                    // two edges could enter the component twice.
                    visited[n] = true;
                    stack.push_back(n);
                }
        }
        std::ranges::sort(component);
        out.components.push_back(std::move(component));
    }
    return out;
}

std::optional<std::vector<Ring>> rings(std::span<const Triple> triangles,
                                       std::span<const std::uint32_t> component) {
    using Directed = std::pair<std::uint32_t, std::uint32_t>;
    std::set<Directed> boundary;
    for (const std::uint32_t t : component) {
        if (!invariant(t < triangles.size(), "component names a triangle outside its bucket"))
            return std::nullopt;
        const Triple& tri = triangles[t];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
            // An interior edge is seen once each way and removes itself; triangles 0,1,2 and 0,2,3
            // leave 0→1, 1→2, 2→3, 3→0. A failed insert means the same direction occurred twice.
            if (boundary.erase({b, a}) != 0) continue;
            if (!boundary.insert({a, b}).second) return std::nullopt;
        }
    }
    if (boundary.empty()) return std::nullopt;

    std::map<std::uint32_t, std::uint32_t> successor;
    std::set<std::uint32_t> targets;
    for (const auto& [from, to] : boundary) {
        // Two outgoing edges at a vertex, as where two boundary loops touch at a corner, would
        // leave the walk without a unique next step.
        if (!successor.try_emplace(from, to).second) return std::nullopt;
        if (!targets.insert(to).second) return std::nullopt;
    }
    // There is one source and one target per boundary edge, so once every source is also a target
    // the successor map is a permutation and every walk returns to its start.
    for (const auto& [from, to] : successor)
        if (!targets.contains(from)) return std::nullopt;

    std::vector<Ring> out;
    while (!successor.empty()) {
        // Taking the smallest index left, while the walk erases what it visits, yields the
        // promised ring order and starting vertex.
        const std::uint32_t start = successor.begin()->first;
        Ring ring;
        std::uint32_t at = start;
        do {
            const auto it = successor.find(at);
            if (it == successor.end()) return std::nullopt;
            ring.push_back(at);
            at = it->second;
            successor.erase(it);
        } while (at != start);
        if (ring.size() < 3) return std::nullopt;
        out.push_back(std::move(ring));
    }
    return out;
}

} // namespace tessik::geometry::csg::consolidate::source_boundary_graph
