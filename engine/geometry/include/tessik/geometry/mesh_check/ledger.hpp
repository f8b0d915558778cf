// Per-edge traversal counts of a mesh, with vertices identified by bits, by a cell, on a grid or
// by index. The readers in mesh_check::closure turn one ledger into a closedness verdict.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "tessik/geometry/flat_map.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::mesh_check::ledger {

using VertexKey = std::array<std::int64_t, 3>;

// lo < hi, lexicographically as signed integers.
struct EdgeKey {
    VertexKey lo;
    VertexKey hi;
    bool operator==(const EdgeKey&) const = default;
};

struct EdgeCounts {
    std::uint32_t forward = 0;  // sides running lo -> hi
    std::uint32_t backward = 0; // sides running hi -> lo
};

namespace key {
// The f32 pattern zero-extended: +0 and -0 differ, every NaN pattern is its own key.
struct ExactBits {};
// round(c / h), halves away from zero, saturated.
struct CellSize {
    double h = 1e-4;
};
// round(c * s), halves away from zero, saturated.
struct GridScale {
    double s = 1.0;
};
// The vertex index as x, y = z = 0; positions are not read.
struct ByIndex {};
} // namespace key

using LedgerKey = std::variant<key::ExactBits, key::CellSize, key::GridScale, key::ByIndex>;

// What happens to a triangle two of whose corner keys are equal.
enum class DegeneratePolicy : std::uint8_t {
    Skip,  // contributes nothing
    Keep,  // counted; its sides between equal keys are still skipped
    Abort, // sets `aborted` and stops the build
};

// round(x / h), round(y / h), round(z / h), halves away from zero, saturated: the key of a point
// under key::CellSize, also for double coordinates.
VertexKey cell_key(double x, double y, double z, double h);

// The net direction of an edge whose counters differ; excess > 0.
struct UnbalancedEdge {
    VertexKey from;
    VertexKey to;
    std::int64_t excess = 0;
    bool operator==(const UnbalancedEdge&) const = default;
};

// Vertices are numbered densely in first-use order; an edge is the pair of the numbers of its
// smaller and its larger key (lo << 32 | hi), so the table stays small for big meshes.
struct EdgeLedger {
    std::vector<VertexKey> vertex_keys; // by vertex number
    // Its readers count, test or sort what they find, so no answer depends on the table's order
    // and the cheap hash serves.
    FlatMap<std::uint64_t, EdgeCounts, MultiplyHash> edges;
    bool aborted = false;

    // Every index must address a vertex (except under ByIndex); a trailing incomplete triple is
    // ignored.
    static EdgeLedger build(const Mesh& mesh, const LedgerKey& key, DegeneratePolicy policy);

    // Calls f(EdgeKey, EdgeCounts) for every edge, in table order.
    template <class F>
    void for_each_edge(F&& f) const {
        edges.for_each([&](std::uint64_t e, const EdgeCounts& c) {
            f(EdgeKey{vertex_keys[e >> 32], vertex_keys[e & 0xffffffffu]}, c);
        });
    }

    // The number of edges whose counters differ.
    std::size_t unbalanced_count() const;

    // Calls f(UnbalancedEdge) for every edge whose counters differ, in table order.
    template <class F>
    void unbalanced(F&& f) const {
        for_each_edge([&](const EdgeKey& k, const EdgeCounts& c) {
            if (c.forward > c.backward)
                f(UnbalancedEdge{k.lo, k.hi, std::int64_t(c.forward) - std::int64_t(c.backward)});
            else if (c.backward > c.forward)
                f(UnbalancedEdge{k.hi, k.lo, std::int64_t(c.backward) - std::int64_t(c.forward)});
        });
    }
};

// Builds a ledger side by side, for triangles that are not a Mesh (double corners) or of which
// only some sides count. Keys are numbered in first-use order, as `EdgeLedger::build` numbers them.
class LedgerBuilder {
public:
    // Room for about `vertices` keys and `sides` distinct edges.
    explicit LedgerBuilder(std::size_t vertices = 0, std::size_t sides = 0);

    // The number of `key`; a new key takes the next one.
    std::uint32_t vertex(const VertexKey& key);
    // Counts the side running from vertex number `a` to vertex number `b`; nothing when a == b.
    void side(std::uint32_t a, std::uint32_t b);
    // Counts the side running from key `a` to key `b`; nothing when the keys are equal.
    void side(const VertexKey& a, const VertexKey& b);

    EdgeLedger finish() &&;

private:
    EdgeLedger ledger_;
    // Only looked up: the numbers follow first use, whatever the table's order.
    FlatMap<VertexKey, std::uint32_t, MultiplyHash> numbers_;
};

} // namespace tessik::geometry::mesh_check::ledger

namespace tessik::geometry::mesh_check {
using ledger::DegeneratePolicy;
using ledger::EdgeLedger;
using ledger::LedgerBuilder;
using ledger::LedgerKey;
using ledger::UnbalancedEdge;
using ledger::VertexKey;
} // namespace tessik::geometry::mesh_check
