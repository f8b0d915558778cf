// The finite-edge records of a soup as the weld guards read them, and the two exact tests on
// them: whether an edge is a sharp crease, and whether a point lies on a closed segment.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel.hpp"
#include "kernel/near_band.hpp"
#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::plane_weld::finite {

// One triangle using an edge.
struct Incidence {
    // The triangle's corner opposite the edge, as stored.
    Point3 opposite{};
    // True when the triangle traverses the edge from its smaller key to its larger one. Keys
    // order by x, y, z in turn, each coordinate's bits read as a u64.
    bool forward = false;
    bool operator==(const Incidence&) const = default;
};

struct Edge {
    std::optional<Incidence> first;
    std::optional<Incidence> second;
    // The corners as the first triangle runs the edge.
    Point3 start{};
    Point3 end{};
    // A third triangle used the edge.
    bool overused = false;
    bool operator==(const Edge&) const = default;
};

// The finite edge index of a soup.
struct Edges {
    // Each distinct undirected edge once, in first-seen order, as (lower, higher) corners with
    // -0.0 read as +0.0.
    std::vector<std::pair<Point3, Point3>> edges;
    std::unordered_map<EdgeKey, Edge, EdgeKeyHash> index;
    // A closed, consistently oriented edge manifold of non-degenerate triangles.
    bool closed = false;

    // 7 units of incidence work per triangle; none when that budget trips.
    static std::optional<Edges> create(std::span<const Tri> triangles);
};

// Both incidences present with opposite runs, not overused, every coordinate finite, and the two
// triangles not coplanar (exact orient3d of start, end and the two opposite corners non-zero).
bool is_arris(const Edge& edge);

// p within the box of s0 and s1 (inclusive, x, then y, then z) and exactly collinear with them
// in the xy, xz and yz projections.
bool on_segment(const Point3& s0, const Point3& s1, const Point3& p);

} // namespace tessik::geometry::kernel::plane_weld::finite
