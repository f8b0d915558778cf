// The engine's boolean service: subtraction of one or many cutters from a host, unions,
// intersections and half-space clips of meshes. Every refusal is recorded as a `BoolFailure` on
// the processor's own list, which the caller reads afterwards; the processor never clears it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/diagnostics.hpp"

namespace tessik::geometry::csg::consolidate::sub_results {
struct SubResults;
} // namespace tessik::geometry::csg::consolidate::sub_results

namespace tessik::geometry::csg {

// One byte; the debug text is the value's name.
enum class GroupReject : std::uint8_t {
    EmptyHost = 0,
    NoOverlap = 1,
    BudgetTripped = 2,
    Nonconforming = 3,
    Unchanged = 4,
    InvalidOutput = 5,
    // Never produced by the processor; callers treat it as giving no result.
    GateRejected = 6,
};

std::string_view group_reject_name(GroupReject reject);

// The result of both subtractions; the variant index is the outcome's tag.
struct Changed {
    Mesh mesh;
};
struct Remeshed {
    Mesh mesh;
};
struct Rejected {
    GroupReject reason;
};
using SubtractOutcome = std::variant<Changed, Remeshed, Rejected>;

// A half-space: the kept side is where (p - point) . normal >= -tolerance.
struct Plane {
    std::array<double, 3> point{};
    std::array<double, 3> normal{};
};

struct UnionPair {
    Mesh mesh;
    // False for an exact union; true for a concatenation or a copy of one operand.
    bool fallback = false;
};

// What an accepted result's closure audit found: informational, it never rejects the result and
// is not a failure of the operation.
struct BoolFinding {
    BoolOp op = BoolOp::UNKNOWN;
    std::string text;
    bool operator==(const BoolFinding&) const = default;
};

using BoolFindingList = ExclusiveCell<std::vector<BoolFinding>>;

// The finding of an accepted result that fails the directed-edge closure audit.
inline constexpr std::string_view OPEN_TOPOLOGY_FINDING =
    "open topology: accepted result passed validate_mesh but failed the directed-edge closure "
    "audit (#3440 step 1 — informational, non-gating)";

// The text of the unusable-operand failure recorded when the kernel refuses operands that are
// finite: one of them is not a closed solid.
inline constexpr std::string_view OPERAND_NOT_CLOSED = "operand is not a closed solid";
// The same for a group subtraction, whose kernel also refuses a cut that loses the volume balance.
inline constexpr std::string_view GROUP_REFUSED =
    "group subtraction refused: an operand is not a closed solid or the cut lost the volume "
    "balance";

struct PrismCut {
    Mesh mesh;
    std::uint8_t rebuilt = 0;
};

// Plain aggregate: callers brace-initialise it with an empty failure list, the epsilon and the unit
// scale.
struct ClippingProcessor {
    BoolFailureList failures;
    // Lower bound of the half-space clip tolerance.
    double epsilon = 1e-6;
    // Metres per model length unit.
    double unit_scale = 1.0;
    // Closure-audit findings of accepted results, beside the failures; only grows.
    BoolFindingList findings{};

    SubtractOutcome subtract_single(const Mesh& host, const Mesh& cutter, bool conformity);
    SubtractOutcome subtract_mesh_many_inner(const Mesh& host, std::span<const Mesh> cutters,
                                             bool conformity);
    UnionPair union_pair(const Mesh& a, const Mesh& b);
    Mesh union_mesh(const Mesh& a, const Mesh& b);
    Mesh union_meshes(std::span<const Mesh> meshes);
    // Empty when refused.
    Mesh intersection_mesh(const Mesh& a, const Mesh& b);
    Mesh clip_mesh(const Mesh& mesh, const Plane& plane);
    // Whether a difference result is too small or lies outside its host's box to replace it.
    bool difference_result_looks_degenerate(const Mesh& host, const Mesh& result) const;

    void record_failure(BoolFailureReason reason, BoolOp op);
    // Records `OPEN_TOPOLOGY_FINDING` when a mesh with positions is not closed up to hairline
    // cracks, in `findings` and in the thread's findings for the product's diagnostics; the mesh
    // is the caller's either way.
    void record_topology_tear(BoolOp op, const Mesh& mesh);
    // Over the failures at index `since` and later; an index past the list gives false.
    bool has_operand_too_large_since(std::size_t since);
    bool has_accept_gate_rejection_since(std::size_t since);

    // Consolidation of a boolean result (csg/consolidate/driver.hpp); `prism_source` may be null.
    // A broken invariant of consolidation's own data is recorded here as a kernel error.
    PrismCut consolidate_with_outcome(Mesh&& mesh, bool needle, bool fold, bool scaled_degeneracy,
                                      bool cluster, double unit_scale, const Mesh* prism_source,
                                      consolidate::sub_results::SubResults& memo);
    Mesh consolidate_coplanar_with_unit_scale(Mesh&& mesh, double unit_scale);
    PrismCut consolidate_prism_cut(Mesh&& mesh, const Mesh& prism_source);
    // The consolidation of a single subtraction's result, chosen by its conformity flag.
    Mesh consolidate_subtract_result(Mesh&& mesh, bool conformity);
};

// The open-topology findings of this thread, kept for the product whose work made them: the
// processor's own `findings` stay with the processor (its callers decide on its failure list,
// which a finding must not grow), and the router takes these with the boolean failures it
// collects for the product, as `KernelError` failures carrying `OPEN_TOPOLOGY_FINDING`, so that
// they reach the product's diagnostics.
namespace open_topology {
// Findings are kept only while a product's CSG scope is open on the thread: the outermost scope
// begins and ends with none kept, so work outside any product (and a product that never took its
// findings) leaves nothing for the next product.
void begin_collection();
void end_collection();
// The findings kept on this thread since they were last taken, as boolean failures by
// operation; the thread's record is left empty.
std::vector<BoolFailure> take_thread_findings();
} // namespace open_topology

// Every f32 of the positions and normals is finite and every index names a vertex.
bool output_passes_audit(const Mesh& mesh);
// The f32 boxes of the stored positions overlap within a slack of 1e-6 of the largest extent.
bool boxes_overlap(const Mesh& host, const Mesh& cutter);

namespace plane_eps {
// The pieces of a triangle on the kept side of a plane (zero, one or two triangles), winding kept.
std::vector<std::array<std::array<double, 3>, 3>>
clip_triangle_with_epsilon(const std::array<std::array<double, 3>, 3>& triangle, const Plane& plane,
                           double tolerance);
} // namespace plane_eps

// Appends a triangle as three new vertices with its face normal ((0, 0, 1) when degenerate).
void add_triangle_to_mesh(Mesh& mesh, const std::array<std::array<double, 3>, 3>& triangle);

} // namespace tessik::geometry::csg
