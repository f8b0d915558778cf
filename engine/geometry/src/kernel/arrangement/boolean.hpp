// Booleans of closed triangle soups through one arrangement of their triangles. Operands are
// oriented outward by the caller; results are new soups, each piece oriented as classification
// (binary operations) or its source triangle (union of many) gives it.
//
// A refusal is never an empty result: every binary entry point sets `refused` when it could not
// tell the answer (an operand that is not closed, a coordinate above 2^128 in magnitude or not
// finite, or a work budget that tripped), and its triangles are then to be ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "kernel/arrangement/binary.hpp"
#include "kernel/soup.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::kernel::arrangement::boolean {

struct SoupResult {
    Soup tris;
    // No unhonoured constraint and, for the binary operations, the budget held.
    bool conforming = false;
    bool refused = false;
};

struct DifferenceResult {
    Soup tris;
    // The result is not just the host's own pieces.
    bool changed = false;
};

struct LenientDifferenceResult {
    Soup tris;
    bool changed = false;
    bool conforming = false;
    bool refused = false;
};

// Whether every edge of the soup (corners compared by exact coordinates, -0.0 as +0.0) is used
// as often in one direction as in the other: a closed surface, possibly pinched at an edge.
// Boundary edges, an edge used by three triangles and inconsistent winding all fail; the empty
// soup passes.
bool edges_balanced(std::span<const Tri> soup);

// The balance of the edges of triangles given by the numbers of their corners (equal numbers,
// equal corners; three per triangle, all below `names`): an edge runs +1 from its lower-numbered
// corner to its higher, -1 the other way, and a collapsed edge joins nothing. Balanced when every
// edge's runs cancel.
bool balanced_edges(std::span<const std::uint32_t> corners, std::size_t names);

// `op`: 0 difference (a minus b), 1 union, 2 intersection.
SoupResult boolean_with_conformity(const Soup& a, const Soup& b, std::uint8_t op);
// The subtraction of several closed cutter components at once; nothing when it cannot be told
// strictly (an unhonoured constraint, a refused input or a tripped budget).
std::optional<DifferenceResult> difference_all(const Soup& host, std::span<const Soup> cutters);
// The same, classifying whatever the arrangement honoured.
LenientDifferenceResult difference_all_lenient_with_conformity(const Soup& host,
                                                               std::span<const Soup> cutters);
// The union of any number of operands: a piece stays when its centroid, pushed slightly out of
// its own solid, lies outside every other operand; a piece several operands share stays once.
// Conforming when no constraint was left unhonoured; the budget is the callers' to test.
SoupResult union_all(std::span<const Soup> operands);

// Vertex `id` of an interner's point list rounded to f64, without memo.
Point3 point_via_interner(std::span<const ImplicitPoint> points, std::uint32_t id);
// Each triple as the triangle of its rounded vertices (memoised in the arrangement), in order.
Soup vids_to_tris(std::span<const Piece> triples, const Arrangement& arrangement);

} // namespace tessik::geometry::kernel::arrangement::boolean
