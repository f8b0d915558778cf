// The union of any number of meshes in one arrangement, instead of folding them pair by pair.
// Three small operands whose union does not stay closed after coplanar consolidation are
// unioned again in the other operand orders; the result says whether it was found closed, so a
// caller can fall back when it was not.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::kernel::mesh_bridge::nary_union {

// The three-operand order repair applies up to this many triangles over the three operands.
inline constexpr std::size_t REPAIR_TRIANGLES = 1536;

enum class Closure : std::uint8_t {
    // No closedness test was made (not a repair case, or the budget tripped).
    Unchecked = 0,
    // The result stays closed after coplanar consolidation.
    Closed = 1,
    // No operand order gave a closed result: this is the first order's result, open.
    Open = 2,
};

struct NaryUnion {
    // Empty when the operation was refused (budget tripped, operands the kernel refuses).
    Mesh mesh;
    Closure closure = Closure::Unchecked;
};

// Begins the operation's work budget. With `promote`, operands are welded onto each other's
// nearly coincident faces first; the order repair applies only with `promote`.
NaryUnion arrange(std::span<const Mesh> meshes, bool promote);

// One union in the given operand order, under the running budget; empty when it trips.
Mesh arrange_once(std::span<const Mesh* const> meshes, bool promote);

// Whether the mesh is still closed after coplanar consolidation at unit scale 1.
bool survives_consolidation_closed(const Mesh& mesh);

namespace detail {

// The pieces `arrange` is made of, replaceable so that the order repair can be exercised alone.
struct Steps {
    std::function<Mesh(std::span<const Mesh* const>, bool)> once;
    std::function<bool(const Mesh&)> closed;
};

// `arrange` after its budget begin.
NaryUnion arrange_with(std::span<const Mesh> meshes, bool promote, const Steps& steps);

} // namespace detail

} // namespace tessik::geometry::kernel::mesh_bridge::nary_union
