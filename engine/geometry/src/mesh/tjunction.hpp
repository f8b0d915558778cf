// Repair of the cracks that dropping thin triangles leaves: triangles that own the long edge of
// a dropped sliver are split at the sliver's apex, where the other side of the T-junction
// exists. Edges are matched by the bit patterns of their endpoint positions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tessik/geometry/flat_map.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::mesh::tjunction {

enum RepairMode : std::uint8_t {
    DropOnly = 0,   // thin triangles are removed, nothing else
    Split = 1,      // removed and recorded as slivers; neighbours are split across them
    SplitExact = 2, // only exactly collinear thin triangles are recorded; stricter splitting
};

// Bit patterns of the lower endpoint (x, y, z compared as u32, x first), then of the upper one.
using EdgeBits = std::array<std::uint32_t, 6>;

struct Apex {
    double t = 0.0; // parameter along the edge from its lower endpoint
    std::array<std::uint32_t, 3> position_bits{};
    std::uint32_t lower = 0; // vertex indices of the sliver's long edge endpoints
    std::uint32_t upper = 0;
    std::uint32_t apex = 0;
    bool used = false;
};

struct LongEdge {
    EdgeBits key{};
    std::vector<Apex> apexes;
};

// The long edges in first-seen order, found by key.
struct LongEdges {
    FlatMap<EdgeBits, std::uint32_t> index;
    std::vector<LongEdge> edges;

    const LongEdge* find(const EdgeBits& key) const {
        const std::uint32_t* i = index.find(key);
        return i ? &edges[*i] : nullptr;
    }
};

// The edge key of two vertices, endpoints in canonical order; `swapped` when b is the lower.
EdgeBits edge_key(const Mesh& mesh, std::uint32_t a, std::uint32_t b, bool* swapped = nullptr);

// All three coordinate-plane projections exactly collinear; false for a non-finite coordinate.
bool exact_collinear(const std::array<double, 3>& a, const std::array<double, 3>& b,
                     const std::array<double, 3>& c);

// Splits the kept triangles (three indices each) across the long edges of `slivers`.
void split_across_dropped_slivers(Mesh& mesh, std::vector<std::uint32_t>& kept,
                                  const std::vector<std::array<std::uint32_t, 3>>& slivers,
                                  std::uint8_t mode, double tolerance);

// Appends `tri` to `out`, split as a fan at the apexes of its first splittable edge, and its fan
// triangles in turn up to depth 3; true when it was split.
bool emit(Mesh& mesh, const LongEdges& used, const std::array<std::uint32_t, 3>& tri,
          std::uint32_t depth, std::uint8_t mode, std::vector<std::uint32_t>& out,
          double tolerance);

} // namespace tessik::geometry::mesh::tjunction
