// Selects the arrangement pieces that form a boolean's result, and their orientation. Pieces of
// operand A are tested against B's components and pieces of B against A, at each piece's centroid.
// Exact ray parity decides normally; a piece lying on the other operand's surface, or inside its
// near band, defeats parity and goes through a fixed sequence of tie-breaks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kernel/arrangement/binary.hpp"
#include "kernel/arrangement/classify/components.hpp"
#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::arrangement::classify {

// Operation codes: A minus B, A united with B, A intersected with B.
inline constexpr std::uint8_t DIFFERENCE = 0;
inline constexpr std::uint8_t UNION = 1;
inline constexpr std::uint8_t INTERSECTION = 2;

struct Classified {
    // Kept pieces as vertex ids of the arrangement, each in its result orientation.
    std::vector<Piece> pieces;
    // The result is not exactly A's pieces (some A piece dropped, or some B piece kept).
    bool changed = false;
};

// `a_triangles` is the soup A's pieces were cut from. A budget trip at any check gives no pieces
// and `changed` true; the caller reads the budget to tell that from an empty result.
Classified boolean_vids_components(const Arrangement& arrangement, std::span<const Tri> a_triangles,
                                   const BComponents& components, std::uint8_t op);

// Vertex `id` rounded to f64 (fixed-width rounding, else the nearest f64 of each exact
// coordinate), memoised in the arrangement's cache.
Point3 to_f64_pt(const Arrangement& arrangement, std::uint32_t id);

// The canonical rotation of a triple: starting at its smallest id (the earlier position on
// ties), cyclic order kept, so a reversed triangle has another canonical triple.
Piece canonical_triple(const Piece& t);

// A hash of vertex-id triples, for sets and maps of canonical triples.
struct PieceHash {
    std::size_t operator()(const Piece& t) const noexcept {
        std::size_t h = t[0];
        h = h * 0x9e3779b97f4a7c15ull + t[1];
        h = h * 0x9e3779b97f4a7c15ull + t[2];
        return h ^ (h >> 29);
    }
};

} // namespace tessik::geometry::kernel::arrangement::classify
