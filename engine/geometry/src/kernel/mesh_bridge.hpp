// The exact mesh booleans as the clipping service calls them: meshes in, meshes out, with the
// work budget deciding when an operation is refused. Operand positions are read as stored; the
// caller passes operands whose positions share one frame.
#pragma once

#include <optional>
#include <span>

#include "kernel/soup.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::kernel::mesh_bridge {

// `refused`: the kernel could not tell the answer (an operand not closed, a coordinate out of
// range, or the work budget tripped). The mesh of a refused result is empty and is never the
// answer: callers test `refused` before reading it.
struct UnionResult {
    Mesh mesh;
    bool conforming = false;
    bool refused = false;
};

struct SubtractResult {
    Mesh mesh;
    bool changed = false;
    bool conforming = false;
    bool refused = false;
};

struct IntersectionResult {
    Soup tris;
    bool refused = false;
};

enum class ManyOutcome : std::uint8_t { Changed = 0, Unchanged = 1, Failed = 2 };

struct SubtractManyResult {
    ManyOutcome outcome = ManyOutcome::Failed;
    // The cut host when the outcome is Changed.
    Mesh mesh;
    bool conforming = false;
    // The host re-meshed from its snapped soup, for Unchanged with the want-unchanged switch on.
    std::optional<Mesh> unchanged_host;
};

// Starts the budget itself; empty when the budget tripped.
Soup intersection_tris(const Mesh& a, const Mesh& b);
// The same with the refusal told apart from an empty intersection.
IntersectionResult intersection_checked(const Mesh& a, const Mesh& b);
// Starts the budget itself; an empty mesh, not conforming and refused, when the budget tripped.
UnionResult union_with_conformity(const Mesh& a, const Mesh& b);
// The caller starts the budget; an empty mesh with both flags false, refused, when the budget
// tripped or the operands could not be cut.
SubtractResult subtract_with_change(const Mesh& host, const Mesh& cutter, bool promote);
// The caller starts the budget; Failed when the budget tripped or the operands were refused.
SubtractManyResult subtract_many_with_conformity(const Mesh& host, std::span<const Mesh> cutters,
                                                 bool promote, bool want_unchanged_mesh);
// The triangles of a mesh, positions snapped to the 2^-16 grid; invalid triangles are absent.
Soup mesh_to_tris(const Mesh& mesh);
// Whether the kernel takes the mesh as a closed operand: on its snapped triangles, every edge run
// as often one way as the other.
bool closed_operand(const Mesh& mesh);
Mesh tris_to_mesh_impl(const Soup& soup, bool keep_plane_tags);
// Swaps the second and third vertex of every triangle when the soup's signed volume about the
// centre of its box is negative.
Soup orient_outward(Soup soup);

} // namespace tessik::geometry::kernel::mesh_bridge
