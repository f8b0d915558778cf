// Exact ear clipping of the pockets that constraint recovery cuts out of a re-triangulation mesh.
// A ring is a cycle of vertex ids (an id may repeat); every decision is an exact orientation or
// lexicographic order of ids in the projection dropping `axis`.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kernel.hpp"
#include "kernel/interner.hpp"

namespace tessik::geometry::kernel::retriangulate {

struct Mesh2d;

// Whether q lies clearly outside the box of the rounded corner (a, b, c), beyond a margin that
// covers the rounding: such a vertex needs no exact containment test. Rings of more than 32
// vertices use it, and every ring cut from a mesh of more than 32 triangles.
bool clearly_outside(const std::array<double, 2>& a, const std::array<double, 2>& b,
                     const std::array<double, 2>& c, const std::array<double, 2>& q);

// The ring as given, or reversed, so that the corner at its first lexicographically smallest
// vertex has the orientation `wanted` (a flat corner there reverses it). The ring must not be
// empty.
std::vector<std::uint32_t> orient_ring(std::vector<std::uint32_t> ring, const Interner& interner,
                                       std::uint8_t axis, Sign wanted);

// The triangles of a ring already oriented to `wanted`, in the order they are cut: at every step
// the ear with the lexicographically smallest apex. A ring without an ear (all its vertices
// collinear, say) is fanned from its first vertex, and such fan triangles may be flat or
// inverted: callers audit them. At least three vertices. `rounded`, the mesh the ring is cut from,
// lends its rounded points when it has more than 32 triangles (it has made them for its own box
// tests then), and the box tests run at every ring size.
std::vector<std::array<std::uint32_t, 3>> earcut(const Interner& interner,
                                                 std::span<const std::uint32_t> ring,
                                                 std::uint8_t axis, Sign wanted,
                                                 Mesh2d* rounded = nullptr);

// A pocket of at least three vertices oriented to `wanted` and ear-clipped, its triangles
// appended to `out`; a smaller pocket adds nothing.
void clip_pocket(std::vector<std::array<std::uint32_t, 3>>& out, std::vector<std::uint32_t> pocket,
                 const Interner& interner, std::uint8_t axis, Sign wanted,
                 Mesh2d* rounded = nullptr);

} // namespace tessik::geometry::kernel::retriangulate
