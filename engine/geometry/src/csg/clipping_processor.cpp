/*
 * Runs boolean operations on triangle meshes through the kernel and decides whether an answer may
 * be used. Operands are counted and screened, the kernel result is consolidated, audited for
 * finite values and valid indices, and then checked for open edges. Failures go to a list that can
 * be searched from a given index onward. Open edges in a result that is still returned go to a
 * separate findings list and, while a collection is open on the thread, to per-thread counters.
 * Plane clipping stays outside the kernel and works triangle by triangle.
 */
#include "csg/clipping_processor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "csg/census.hpp"
#include "csg/consolidate/driver.hpp"
#include "kernel/mesh_bridge.hpp"
#include "mesh_check/hairline.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

namespace tessik::geometry::csg {

namespace {

using Point = std::array<double, 3>;

bool has_positions(const Mesh& mesh) {
    return !mesh.positions.empty();
}

double dot(const Point& a, const Point& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Point lerp(const Point& a, const Point& b, double t) {
    return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

// A group subtraction hands the kernel at most this many cutters at once.
constexpr std::size_t MAX_GROUP_CUTTERS = 16;

// Whether a position of the mesh that an index names is not finite. The kernel drops such
// triangles, which leaves the operand open.
bool names_non_finite(const Mesh& mesh) {
    const std::size_t vertices = mesh.vertex_count();
    for (const std::uint32_t i : mesh.indices) {
        // Indices past the vertex list are passed over, which keeps the read of positions below in
        // bounds.
        if (i >= vertices) continue;
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(mesh.positions[3 * std::size_t(i) + k])) return true;
    }
    return false;
}

// Why the kernel refused operands that the budget did not stop: a non-finite coordinate, or an
// operand that is not a closed solid (what the kernel refuses otherwise). A refusal hands back no
// result (the caller keeps the host uncut, or falls back to a concatenation or nothing), so it
// names operands that could not be used, never a kept result.
BoolFailureReason operand_refusal(const Mesh& a, std::span<const Mesh> others,
                                  std::string_view otherwise = OPERAND_NOT_CLOSED) {
    // One non-finite operand is enough to choose DegenerateOperand; the text in otherwise is used
    // only when all the coordinates named by indices are finite.
    bool degenerate = names_non_finite(a);
    for (const Mesh& m : others) degenerate = degenerate || names_non_finite(m);
    if (degenerate) return BoolFailureKind::DegenerateOperand;
    return BoolFailureReason::unsupported_operand(std::string(otherwise));
}

BoolFailureReason operand_refusal(const Mesh& a, const Mesh& b) {
    return operand_refusal(a, std::span<const Mesh>(&b, 1));
}

// Box of the stored f32 positions, or the all-zero box for a mesh with none.
Bounds3f stored_box(const Mesh& mesh) {
    if (mesh.positions.empty()) return {{0, 0, 0}, {0, 0, 0}};
    return mesh.bounds();
}

} // namespace

std::string_view group_reject_name(GroupReject reject) {
    switch (reject) {
    case GroupReject::EmptyHost:
        return "EmptyHost";
    case GroupReject::NoOverlap:
        return "NoOverlap";
    case GroupReject::BudgetTripped:
        return "BudgetTripped";
    case GroupReject::Nonconforming:
        return "Nonconforming";
    case GroupReject::Unchanged:
        return "Unchanged";
    case GroupReject::InvalidOutput:
        return "InvalidOutput";
    // GateRejected shares the final return, so the function also yields a name for a value outside
    // the enumerators.
    case GroupReject::GateRejected:
        break;
    }
    return "GateRejected";
}

// An empty mesh passes, since there is nothing to object to. Callers that must not accept an empty
// result test has_positions as well.
bool output_passes_audit(const Mesh& mesh) {
    for (float v : mesh.positions)
        if (!std::isfinite(v)) return false;
    for (float v : mesh.normals)
        if (!std::isfinite(v)) return false;
    const std::size_t vertices = mesh.vertex_count();
    return std::all_of(mesh.indices.begin(), mesh.indices.end(),
                       [vertices](std::uint32_t i) { return i < vertices; });
}

bool boxes_overlap(const Mesh& host, const Mesh& cutter) {
    const auto [hmin, hmax] = host.bounds();
    const auto [cmin, cmax] = cutter.bounds();
    float largest = 0.0f;
    for (int k = 0; k < 3; ++k) largest = std::max({largest, hmax[k] - hmin[k], cmax[k] - cmin[k]});
    // The slack is relative to the longest box edge of either mesh: with a longest edge of 50 it
    // is 0.00005, so boxes that merely touch still count as overlapping.
    const float slack = 1e-6f * largest;
    for (int k = 0; k < 3; ++k)
        if (!(hmax[k] >= cmin[k] - slack && hmin[k] <= cmax[k] + slack)) return false;
    return true;
}

SubtractOutcome ClippingProcessor::subtract_single(const Mesh& host, const Mesh& cutter,
                                                   bool conformity) {
    // Recorded before any check, so attempts rejected below are counted too.
    census::record_csg_op(census::SUBTRACT, census::triangles_of(host.indices.size()),
                          census::triangles_of(cutter.indices.size()));
    // An empty host is rejected without a failure entry, whereas an empty cutter leaves one.
    if (!has_positions(host)) return Rejected{GroupReject::EmptyHost};
    if (!has_positions(cutter)) {
        record_failure(BoolFailureKind::EmptyOperand, BoolOp::DIFFERENCE);
        return Rejected{GroupReject::NoOverlap};
    }
    if (!boxes_overlap(host, cutter)) {
        record_failure(BoolFailureKind::NoBoundsOverlap, BoolOp::DIFFERENCE);
        return Rejected{GroupReject::NoOverlap};
    }
    kernel::budget::begin();
    kernel::mesh_bridge::SubtractResult cut =
        kernel::mesh_bridge::subtract_with_change(host, cutter, conformity);
    // The budget is tested before the refusal flag, so that running out of budget is reported as
    // OperandTooLarge and not blamed on the shape of the operands.
    if (kernel::budget::tripped()) {
        record_failure(BoolFailureKind::OperandTooLarge, BoolOp::DIFFERENCE);
        return Rejected{GroupReject::BudgetTripped};
    }
    if (cut.refused) {
        record_failure(operand_refusal(host, cutter), BoolOp::DIFFERENCE);
        return Rejected{GroupReject::Nonconforming};
    }
    Mesh mesh = consolidate_subtract_result(std::move(cut.mesh), conformity);
    // A result without positions skips the audit, so Changed can carry an empty mesh, as when the
    // cutter swallows the whole host.
    if (has_positions(mesh) && !output_passes_audit(mesh)) {
        record_failure(BoolFailureKind::KernelOutputInvalid, BoolOp::DIFFERENCE);
        return Rejected{GroupReject::InvalidOutput};
    }
    record_topology_tear(BoolOp::DIFFERENCE, mesh);
    if (cut.changed) return Changed{std::move(mesh)};
    // The solid is the same here, but its triangles may not be. A 12-triangle host that comes back
    // with 14 is Remeshed; one that comes back with 12 is Remeshed only if the kernel calls it
    // conforming.
    if (cut.conforming || mesh.triangle_count() != host.triangle_count())
        return Remeshed{std::move(mesh)};
    return Rejected{GroupReject::Nonconforming};
}

SubtractOutcome ClippingProcessor::subtract_mesh_many_inner(const Mesh& host,
                                                            std::span<const Mesh> cutters,
                                                            bool conformity) {
    if (!has_positions(host)) return Rejected{GroupReject::EmptyHost};
    std::vector<Mesh> kept;
    // Cutters that are empty or out of reach are dropped without a failure entry, unlike in
    // subtract_single.
    for (const Mesh& c : cutters)
        if (has_positions(c) && boxes_overlap(host, c)) kept.push_back(c);
    if (kept.empty()) return Rejected{GroupReject::NoOverlap};
    // The limit applies to the cutters that survive the filter: 20 given with 5 out of reach
    // leaves 15, and conformity is still honoured. With 17 or more left it is switched off for the
    // whole group.
    const bool want_conformity = kept.size() <= MAX_GROUP_CUTTERS && conformity;
    // The kernel splits overlapping cutters along one another, so any group goes in one call;
    // only very large groups run in chunks, each cutting the last one's result.
    const std::size_t chunk_size = MAX_GROUP_CUTTERS;

    std::optional<Mesh> cut;
    std::optional<Mesh> remeshed;
    bool all_conforming = true;
    // 40 kept cutters run as chunks of 16, 16 and 8.
    for (std::size_t begin = 0; begin < kept.size(); begin += chunk_size) {
        const std::span<const Mesh> chunk =
            std::span<const Mesh>(kept).subspan(begin, std::min(chunk_size, kept.size() - begin));
        // Only a real cut is carried into the next chunk. A mesh that was merely remeshed is not,
        // so until something changes each chunk starts from the host again.
        const Mesh& current = cut ? *cut : host;
        std::uint64_t chunk_triangles = 0;
        for (const Mesh& c : chunk) chunk_triangles += c.indices.size() / 3;
        // One record is written per chunk, with its cutters' triangles summed. A group that loses
        // all its cutters to the filter leaves no record.
        census::record_csg_op(census::SUBTRACT, census::triangles_of(current.indices.size()),
                              static_cast<std::uint32_t>(chunk_triangles));
        // Each chunk gets a fresh budget, but a trip in any of them rejects the whole group and
        // discards what earlier chunks had cut.
        kernel::budget::begin();
        kernel::mesh_bridge::SubtractManyResult r =
            kernel::mesh_bridge::subtract_many_with_conformity(current, chunk, true,
                                                               want_conformity);
        if (kernel::budget::tripped()) {
            record_failure(BoolFailureKind::OperandTooLarge, BoolOp::DIFFERENCE);
            return Rejected{GroupReject::BudgetTripped};
        }
        switch (r.outcome) {
        case kernel::mesh_bridge::ManyOutcome::Failed:
            record_failure(operand_refusal(current, chunk, GROUP_REFUSED), BoolOp::DIFFERENCE);
            return Rejected{GroupReject::Nonconforming};
        case kernel::mesh_bridge::ManyOutcome::Changed: {
            Mesh mesh = consolidate_coplanar_with_unit_scale(std::move(r.mesh), unit_scale);
            if (!output_passes_audit(mesh)) {
                record_failure(BoolFailureKind::KernelOutputInvalid, BoolOp::DIFFERENCE);
                return Rejected{GroupReject::InvalidOutput};
            }
            cut = std::move(mesh);
            break;
        }
        case kernel::mesh_bridge::ManyOutcome::Unchanged:
            // Only unchanged chunks feed this flag, and it is consulted only when no chunk has cut
            // anything.
            all_conforming = all_conforming && r.conforming;
            if (r.unchanged_host) {
                Mesh mesh =
                    consolidate_coplanar_with_unit_scale(std::move(*r.unchanged_host), unit_scale);
                if (!output_passes_audit(mesh)) {
                    record_failure(BoolFailureKind::KernelOutputInvalid, BoolOp::DIFFERENCE);
                    return Rejected{GroupReject::InvalidOutput};
                }
                remeshed = std::move(mesh);
            }
            break;
        }
    }
    // A cut outranks any remeshed host. The open-edge check runs once, on the final mesh, so
    // intermediate chunk results produce no findings.
    if (cut) {
        record_topology_tear(BoolOp::DIFFERENCE, *cut);
        return Changed{std::move(*cut)};
    }
    // A remeshed host is worth returning only if its triangle count differs from the original;
    // otherwise the group ends as Nonconforming or Unchanged.
    if (remeshed && remeshed->triangle_count() != host.triangle_count()) {
        record_topology_tear(BoolOp::DIFFERENCE, *remeshed);
        return Remeshed{std::move(*remeshed)};
    }
    if (want_conformity && !all_conforming) return Rejected{GroupReject::Nonconforming};
    return Rejected{GroupReject::Unchanged};
}

UnionPair ClippingProcessor::union_pair(const Mesh& a, const Mesh& b) {
    census::record_csg_op(census::UNION, census::triangles_of(a.indices.size()),
                          census::triangles_of(b.indices.size()));
    // With one side empty the other is copied through and marked as a fallback, because no kernel
    // union took place.
    if (!has_positions(a)) return {b, true};
    if (!has_positions(b)) return {a, true};
    kernel::mesh_bridge::UnionResult united = kernel::mesh_bridge::union_with_conformity(a, b);
    if (united.refused && !kernel::budget::tripped()) {
        record_failure(operand_refusal(a, b), BoolOp::UNION);
    } else {
        Mesh mesh = consolidate_coplanar_with_unit_scale(std::move(united.mesh), unit_scale);
        // An empty mesh is not accepted here, unlike in a subtraction: both operands have
        // positions, so an empty union cannot be right.
        if (has_positions(mesh) && output_passes_audit(mesh)) return {std::move(mesh), false};
        record_failure(BoolFailureKind::KernelOutputInvalid, BoolOp::UNION);
    }
    // The fallback keeps all the geometry by appending b to a, without resolving where the two
    // overlap. The flag tells callers not to treat it as an exact union.
    UnionPair out{a, true};
    out.mesh.merge(b);
    return out;
}

Mesh ClippingProcessor::union_mesh(const Mesh& a, const Mesh& b) {
    UnionPair united = union_pair(a, b);
    // A concatenation is left out of the open-edge check, so findings describe only unions the
    // kernel computed.
    if (!united.fallback && output_passes_audit(united.mesh))
        record_topology_tear(BoolOp::UNION, united.mesh);
    return std::move(united.mesh);
}

Mesh ClippingProcessor::union_meshes(std::span<const Mesh> meshes) {
    if (meshes.empty()) return {};
    // A single mesh is returned as it is: no census record, no consolidation and no check.
    if (meshes.size() == 1) return meshes.front();
    std::optional<Mesh> accumulator;
    bool last_exact = false;
    for (const Mesh& mesh : meshes) {
        // Skipping empty meshes keeps union_pair from taking its empty-operand shortcut, which
        // would mark the pair as a fallback.
        if (!has_positions(mesh)) continue;
        if (!accumulator) {
            accumulator = mesh;
            continue;
        }
        UnionPair united = union_pair(*accumulator, mesh);
        // Holds the outcome of the latest pair only, and decides whether the finished accumulator
        // is checked for open edges.
        last_exact = !united.fallback;
        accumulator = std::move(united.mesh);
    }
    if (!accumulator) return {};
    if (last_exact && output_passes_audit(*accumulator))
        record_topology_tear(BoolOp::UNION, *accumulator);
    return std::move(*accumulator);
}

Mesh ClippingProcessor::intersection_mesh(const Mesh& a, const Mesh& b) {
    census::record_csg_op(census::INTERSECTION, census::triangles_of(a.indices.size()),
                          census::triangles_of(b.indices.size()));
    // An empty operand gives an empty intersection, which is the true answer and therefore no
    // failure.
    if (!has_positions(a) || !has_positions(b)) return {};
    const kernel::mesh_bridge::IntersectionResult common =
        kernel::mesh_bridge::intersection_checked(a, b);
    // An empty mesh is also the true intersection of disjoint solids: a refusal is recorded so
    // that the caller can tell the two apart.
    if (common.refused) {
        record_failure(kernel::budget::tripped()
                           ? BoolFailureReason(BoolFailureKind::OperandTooLarge)
                           : operand_refusal(a, b),
                       BoolOp::INTERSECTION);
        return {};
    }
    Mesh mesh = consolidate_coplanar_with_unit_scale(
        kernel::mesh_bridge::tris_to_mesh_impl(common.tris, false), unit_scale);
    // Only a mesh with positions can fail the audit; an empty one passes on as a valid result for
    // solids that do not meet.
    if (has_positions(mesh) && !output_passes_audit(mesh)) {
        record_failure(BoolFailureKind::KernelOutputInvalid, BoolOp::INTERSECTION);
        return {};
    }
    record_topology_tear(BoolOp::INTERSECTION, mesh);
    return mesh;
}

// Keeps the side the plane normal points to. The cut is not capped, so a closed solid comes back
// open along the plane, and no open-edge check is made on it.
Mesh ClippingProcessor::clip_mesh(const Mesh& mesh, const Plane& plane) {
    census::record_csg_op(census::CLIP, census::triangles_of(mesh.indices.size()), 0);
    Point largest{0.0, 0.0, 0.0};
    const std::size_t vertices = mesh.vertex_count();
    for (std::size_t v = 0; v < vertices; ++v)
        for (int k = 0; k < 3; ++k)
            largest[k] =
                std::max(largest[k], std::fabs(static_cast<double>(mesh.positions[3 * v + k])));
    // The margin grows with the coordinates, as the rounding of stored f32 positions does. For
    // normal (0, 0, 1) and a largest |z| of 1024 it is 1024 / 2^22, about 0.00024.
    const double scaled = std::ldexp(std::fabs(plane.normal[0]) * largest[0] +
                                         std::fabs(plane.normal[1]) * largest[1] +
                                         std::fabs(plane.normal[2]) * largest[2],
                                     -22);
    // std::fmax ignores a NaN epsilon.
    const double tolerance = std::fmax(epsilon, scaled);

    Mesh out;
    const std::size_t triangles = mesh.indices.size() / 3;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t* idx = &mesh.indices[3 * t];
        // A triangle naming a missing vertex is left out, since its corners could not be read.
        if (idx[0] >= vertices || idx[1] >= vertices || idx[2] >= vertices) continue;
        std::array<Point, 3> tri;
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) tri[c][k] = mesh.positions[3 * idx[c] + k];
        for (const auto& piece : plane_eps::clip_triangle_with_epsilon(tri, plane, tolerance))
            add_triangle_to_mesh(out, piece);
    }
    return out;
}

// A heuristic on size and extent for a subtraction result that is probably broken; it does not
// examine the surface itself.
bool ClippingProcessor::difference_result_looks_degenerate(const Mesh& host,
                                                           const Mesh& result) const {
    // An empty result is not suspicious, because a cutter may remove the whole host.
    if (result.indices.size() < 3) return false;
    // Fewer than four triangles cannot enclose a volume; a tetrahedron already needs 12 indices.
    if (result.indices.size() < 12) return true;
    // Applies to hosts of at least 12 triangles. A host of 100 is suspicious with 24 left (96 <
    // 100) but not with 25.
    if (host.indices.size() >= 36 && 4 * result.triangle_count() < host.triangle_count())
        return true;
    const auto [hmin, hmax] = stored_box(host);
    const auto [rmin, rmax] = stored_box(result);
    for (int k = 0; k < 3; ++k) {
        // Subtracting cannot enlarge a solid, so the result must stay inside the host box, give or
        // take 1% of each axis: 0.05 on an axis 5 long. A NaN bound counts as degenerate.
        const float slack = 0.01f * (hmax[k] - hmin[k]);
        if (!(hmin[k] <= rmin[k] + slack && rmax[k] <= hmax[k] + slack)) return true;
    }
    return false;
}

void ClippingProcessor::record_failure(BoolFailureReason reason, BoolOp op) {
    failures.borrow()->push_back(BoolFailure{std::move(reason), std::nullopt, op});
}

namespace open_topology {

namespace {
// By operation: the findings of one thread's work are only counted until the router takes them.
thread_local std::array<std::uint64_t, 3> THREAD_FINDINGS{};
// Nesting depth of the collections open on this thread; findings are counted only while it is
// above zero.
thread_local std::uint32_t COLLECTIONS = 0;

// The slots must stay in the order of OPS in take_thread_findings, which turns a slot back into
// its operation.
std::size_t slot_of(BoolOp op) {
    switch (op) {
    case BoolOp::UNION:
        return 1;
    case BoolOp::INTERSECTION:
        return 2;
    default:
        return 0;
    }
}
} // namespace

void begin_collection() {
    // Only the outermost begin clears the counters, so a nested collection does not wipe what the
    // outer one has gathered.
    if (COLLECTIONS++ == 0) THREAD_FINDINGS = {};
}

void end_collection() {
    // Closing the outermost collection discards whatever was not taken, so take_thread_findings
    // has to run before it. An end without a begin is ignored.
    if (COLLECTIONS != 0 && --COLLECTIONS == 0) THREAD_FINDINGS = {};
}

std::vector<BoolFailure> take_thread_findings() {
    std::vector<BoolFailure> out;
    constexpr std::array<BoolOp, 3> OPS{BoolOp::DIFFERENCE, BoolOp::UNION, BoolOp::INTERSECTION};
    for (std::size_t k = 0; k < OPS.size(); ++k) {
        // Reading a counter also zeroes it, so a second call returns only newer findings. The
        // result is grouped by operation, not by time: counts of 2 and 1 give two DIFFERENCE
        // entries, then one UNION.
        for (std::uint64_t n = std::exchange(THREAD_FINDINGS[k], 0); n != 0; --n)
            out.push_back(
                BoolFailure{BoolFailureReason::kernel_error(std::string(OPEN_TOPOLOGY_FINDING)),
                            std::nullopt, OPS[k]});
    }
    return out;
}

} // namespace open_topology

void ClippingProcessor::record_topology_tear(BoolOp op, const Mesh& mesh) {
    if (!has_positions(mesh)) return;
    const mesh_check::ClosureVerdict verdict =
        mesh_check::ClosureVerdict::for_mesh_in_units(mesh, unit_scale);
    // A mesh without edges counts as open. Unbalanced edges are tolerated when hairline_closed
    // accepts them as a whole.
    const bool closed =
        verdict.has_edges &&
        (verdict.unbalanced.empty() || mesh_check::hairline::hairline_closed(verdict.unbalanced));
    if (closed) return;
    // This notes a defect in a mesh the caller still receives, so it goes to findings and not to
    // failures.
    findings.borrow()->push_back(BoolFinding{op, std::string(OPEN_TOPOLOGY_FINDING)});
    if (open_topology::COLLECTIONS != 0)
        ++open_topology::THREAD_FINDINGS[open_topology::slot_of(op)];
}

// The argument is a position in the failure list, such as its length before an operation; a
// position at or past the end gives false.
bool ClippingProcessor::has_operand_too_large_since(std::size_t since) {
    const auto list = failures.borrow();
    for (std::size_t i = since; i < list->size(); ++i)
        if ((*list)[i].reason.kind() == BoolFailureKind::OperandTooLarge) return true;
    return false;
}

bool ClippingProcessor::has_accept_gate_rejection_since(std::size_t since) {
    const auto list = failures.borrow();
    for (std::size_t i = since; i < list->size(); ++i) {
        const BoolFailureKind kind = (*list)[i].reason.kind();
        if (kind == BoolFailureKind::OpenTopologyRejected ||
            kind == BoolFailureKind::NonManifoldRejected)
            return true;
    }
    return false;
}

// A subtraction that asked for conformity consolidates as every boolean result does; one that did
// not takes the driver with every repair switch on.
Mesh ClippingProcessor::consolidate_subtract_result(Mesh&& mesh, bool conformity) {
    if (conformity) return consolidate_coplanar_with_unit_scale(std::move(mesh), unit_scale);
    consolidate::sub_results::SubResults memo;
    return consolidate_with_outcome(std::move(mesh), true, true, true, true, unit_scale, nullptr,
                                    memo)
        .mesh;
}

namespace plane_eps {

// Returns no triangle, the triangle itself, or one or two pieces, in the winding of the input.
// Distances are scaled by the length of the plane normal, and e is compared with them in that same
// scale.
std::vector<std::array<Point, 3>> clip_triangle_with_epsilon(const std::array<Point, 3>& p,
                                                             const Plane& plane, double e) {
    std::array<double, 3> d{};
    std::array<bool, 3> kept{};
    int kept_count = 0;
    for (int i = 0; i < 3; ++i) {
        const Point rel{p[i][0] - plane.point[0], p[i][1] - plane.point[1],
                        p[i][2] - plane.point[2]};
        d[i] = dot(rel, plane.normal);
        // A corner up to e behind the plane still counts as kept, so a triangle lying almost in
        // the plane is not shaved into slivers.
        kept[i] = d[i] >= -e;
        kept_count += kept[i] ? 1 : 0;
    }
    if (kept_count == 0) return {};
    if (kept_count == 3) return {p};
    const auto crossing = [&](int a, int b) {
        const double denom = d[a] - d[b];
        // The first argument is the kept corner. Distances 3 and -1 give t = 0.75. A kept corner
        // slightly behind the plane would give a negative t, which the clamp turns into 0, the
        // corner itself; nearly equal distances also fall back to it.
        const double t = std::fabs(denom) < 1e-12 ? 0.0 : std::clamp(d[a] / denom, 0.0, 1.0);
        return lerp(p[a], p[b], t);
    };
    if (kept_count == 1) {
        const int k = kept[0] ? 0 : (kept[1] ? 1 : 2);
        // Stepping cyclically from k preserves the winding whichever corner was kept.
        const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
        return {{p[k], crossing(k, k1), crossing(k, k2)}};
    }
    // Here k is the one corner cut off. What remains is the quad k1, k2, q2, q1, split along the
    // edge from k2 to q1 so that both halves keep the winding.
    const int k = !kept[0] ? 0 : (!kept[1] ? 1 : 2);
    const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
    const Point q1 = crossing(k1, k);
    const Point q2 = crossing(k2, k);
    return {{p[k1], p[k2], q1}, {p[k2], q2, q1}};
}

} // namespace plane_eps

void add_triangle_to_mesh(Mesh& mesh, const std::array<Point, 3>& t) {
    const Point u{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
    const Point v{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
    Point n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(dot(n, n));
    bool usable = length > 0.0 && !std::isnan(length);
    if (usable) {
        for (double& c : n) c /= length;
        // Dividing an infinite component by an infinite length gives NaN, so the normal is tested
        // again after scaling.
        usable = std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]);
    }
    // A triangle with no usable normal, such as one with zero area, is still added, with +z
    // standing in.
    if (!usable) n = {0.0, 0.0, 1.0};
    // Taken before the corners are added, so that it is the index of the first one. Corners are
    // not shared with earlier triangles, which lets each triangle carry its own flat normal.
    const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
    for (const Point& corner : t) mesh.add_vertex(corner, n);
    mesh.add_triangle(base, base + 1, base + 2);
}

} // namespace tessik::geometry::csg
