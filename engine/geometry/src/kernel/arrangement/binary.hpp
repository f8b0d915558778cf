// The arrangement of two closed triangle soups: every exact intersection between a triangle of
// the host A and a triangle of the cutter B (one or several cutter components), and each source
// triangle cut along them into pieces over one shared set of exact vertices. Classification then
// keeps or drops each piece.
//
// The arrangement itself never reports a budget trip: a tripped budget stops its loops and leaves
// it incomplete, and every caller tests `budget::tripped` afterwards (`tripped` below records the
// same answer on the value, so an incomplete arrangement never passes for a finished one).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/arrangement/mixed.hpp"
#include "kernel/interner.hpp"
#include "kernel/near_band.hpp"
#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::arrangement {

using Piece = std::array<std::uint32_t, 3>;

struct Arrangement {
    // Owns every vertex; A's vertices are interned before B's.
    Interner interner;
    // Pieces of A, then of B (all components), each in the order of its source triangles.
    std::vector<Piece> a_tris;
    std::vector<Piece> b_tris;
    // Per B piece: the component of its source triangle.
    std::vector<std::size_t> b_components;
    // One per B component.
    std::vector<NearBand> near_bands;
    // Per piece: 1 when its source triangle received a coplanar clip.
    std::vector<std::uint8_t> a_coplanar;
    std::vector<std::uint8_t> b_coplanar;
    // Constraint segments re-triangulation could not honour, over both operands; 1 for a refused
    // input.
    std::size_t nonconforming = 0;
    // Per vertex id, its rounded f64 point once classification asked for it.
    mutable std::vector<std::optional<Point3>> f64_cache;
    // The work budget had tripped when the arrangement returned: it is incomplete.
    bool tripped = false;
};

// Every coordinate of every triangle satisfies |x| <= 2^128 (no NaN, no infinity).
bool admissible(std::span<const Tri> triangles);

// What `retriangulate_each` makes of one operand.
struct Retriangulated {
    std::vector<Piece> pieces;
    // One per piece: the coplanar flag of its source triangle.
    std::vector<std::uint8_t> flags;
    // One per piece when component indices were given, else empty.
    std::vector<std::size_t> components;
};

// Re-triangulates every source triangle of one operand with its constraints and points, sharing
// the interner and the non-conformity counter; stops (keeping the pieces made) when the budget
// trips.
Retriangulated retriangulate_each(std::span<const Tri> triangles,
                                  std::span<const std::vector<mixed::Constraint>> constraints,
                                  std::span<const std::vector<ImplicitPoint>> points,
                                  std::span<const std::uint8_t> coplanar, Interner& interner,
                                  std::size_t& nonconforming,
                                  std::optional<std::span<const std::size_t>> components);

// The intersections of one candidate pair filed on both triangles' lists. Shared by the binary
// and the N-operand arrangements; `first` plays A, `second` B.
struct TriangleLists {
    std::vector<std::vector<ImplicitPoint>> points;
    std::vector<std::vector<RawSeg>> segments;
    std::vector<std::vector<mixed::Supported>> clips;

    // The lists of n triangles, each empty. They take the room of lists this thread let go of,
    // when it kept some.
    explicit TriangleLists(std::size_t n);
    ~TriangleLists();
    TriangleLists(TriangleLists&&) = default;
    TriangleLists& operator=(TriangleLists&&) = default;
    // One byte per triangle: 1 when its clip list is not empty.
    std::vector<std::uint8_t> coplanar_flags() const;
};
void record_pair(const Tri& first, const Tri& second, std::size_t i, std::size_t j,
                 const NearBand& band, TriangleLists& first_lists, TriangleLists& second_lists);

namespace binary {

// A against one cutter.
Arrangement arrange(std::span<const Tri> a, std::span<const Tri> b);
// A against several cutter components at once.
Arrangement arrange_components(std::span<const Tri> a, std::span<const Soup> components);
// The arrangement proper: `components[j]` is the component of B triangle j, below the number of
// near bands.
Arrangement arrange_scoped(std::span<const Tri> a, std::span<const Tri> b,
                           std::span<const std::size_t> components,
                           std::vector<NearBand> near_bands);

} // namespace binary

} // namespace tessik::geometry::kernel::arrangement
