// Repair of the cracks that dropping thin triangles leaves: triangles that own the long edge of
// a dropped sliver are split at the sliver's apex, where the other side of the T-junction
// exists. Edges are matched by the bit patterns of their endpoint positions.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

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

// One long edge with its apexes, as a builder of `LongEdges` meets it.
struct LongEdge {
    EdgeBits key{};
    std::vector<Apex> apexes;
};

// The long edges and their apexes, flat: edge e is keys[e] with apexes[offsets[e], offsets[e+1]),
// the keys ascending, so an edge is found by a binary search. A ring of many thin triangles has
// as many long edges as triangles: a list and a table slot per edge made the repair several
// times larger than the apexes it holds.
struct LongEdges {
    std::vector<EdgeBits> keys;
    std::vector<std::uint32_t> offsets{0};
    std::vector<Apex> apexes;

    std::size_t size() const { return keys.size(); }
    bool empty() const { return keys.empty(); }
    std::span<const Apex> apexes_of(std::size_t e) const {
        return {apexes.data() + offsets[e], apexes.data() + offsets[e + 1]};
    }
    std::span<Apex> apexes_of(std::size_t e) {
        return {apexes.data() + offsets[e], apexes.data() + offsets[e + 1]};
    }
    // Adds an edge after the last; keys come in ascending order.
    void append(const EdgeBits& key, std::span<const Apex> edge_apexes) {
        keys.push_back(key);
        apexes.insert(apexes.end(), edge_apexes.begin(), edge_apexes.end());
        offsets.push_back(static_cast<std::uint32_t>(apexes.size()));
    }
    // The apexes of the long edge `key`, empty when it is none.
    std::span<const Apex> find(const EdgeBits& key) const {
        const auto it = std::lower_bound(keys.begin(), keys.end(), key);
        if (it == keys.end() || *it != key) return {};
        return apexes_of(std::size_t(it - keys.begin()));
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
