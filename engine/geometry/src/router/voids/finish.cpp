/*
 * Takes a cut mesh through a fixed chain of repairs, each working on the result of the one before,
 * and then records the cut. Sliver refinement yields two candidate meshes, and the shape and
 * closure comparison picks between them. The record comes last, so its triangle count includes
 * what the earlier steps added or removed.
 */
#include "router/voids/finish.hpp"

#include <algorithm>
#include <cmath>

#include "facet_weld.hpp"
#include "mesh_check/shape.hpp"
#include "program/execute.hpp"
#include "router/voids/malformed_opening_repair.hpp"
#include "router/voids/sweep.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::geometry::router::voids::post {

namespace {

// Returns the mesh as it came when there is no refinement to offer.
Mesh refine_slivers(Mesh cut) {
    std::optional<facet_weld::Refinement> refined =
        facet_weld::refine_high_aspect_slivers_with_plain(cut, std::nullopt);
    if (!refined) return cut;
    return prefer_split_refinement(refined->split, refined->plain) ? std::move(refined->split)
                                                                   : std::move(refined->plain);
}

} // namespace

bool prefer_split_refinement(const Mesh& split, const Mesh& plain) {
    const auto [s_a, worst_a] = mesh_check::shape::triangle_shape(split);
    const auto [s_b, worst_b] = mesh_check::shape::triangle_shape(plain);
    // Both tests are negated, so a NaN measure rejects the split. With 4 slivers each and worst
    // values 12 and 10, this test passes (12 <= 15) but the tie test below refuses; with 3 slivers
    // against 4, the split goes on to the defect counts.
    if (!(s_a <= s_b && worst_a <= 1.5 * worst_b)) return false;
    if (s_a == s_b && !(worst_a < worst_b)) return false;
    // The defect counts are the costly part: computed only when the shapes pass.
    return mesh_check::closure::undirected_defect_count(split) <=
           mesh_check::closure::undirected_defect_count(plain);
}

float clip_tolerance(const Vec3& host_min, const Vec3& host_max) {
    double squared = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
        // The corners are narrowed to f32 first, so the diagonal is that of the same box the clip
        // receives.
        const double d = double(float(host_max[k])) - double(float(host_min[k]));
        squared += d * d;
    }
    // Diagonals of 3, 7 and 20 give 0.005, 0.007 and 0.01.
    return float(std::clamp(0.001 * std::sqrt(squared), 0.005, 0.01));
}

Mesh finish(Mesh cut, FinishContext context) {
    context.capture.reset();
    Mesh mesh = refine_slivers(std::move(cut));

    std::vector<OpeningBox> boxes;
    // Malformed openings are looked for among the mesh cutters of `cutters`, while the box count
    // for the record further down reads `merged_cutters`.
    for (const CutterKind& cutter : context.context.cutters)
        if (const auto* m = std::get_if<MeshCutter>(&cutter.value))
            if (std::optional<OpeningBox> box =
                    malformed_opening_repair::opening_obb_if_malformed(m->mesh))
                boxes.push_back(*box);
    malformed_opening_repair::recut_malformed_openings(mesh, boxes);

    const std::array<float, 3> lo{float(context.host_min[0]), float(context.host_min[1]),
                                  float(context.host_min[2])};
    const std::array<float, 3> hi{float(context.host_max[0]), float(context.host_max[1]),
                                  float(context.host_max[2])};
    mesh.clip_triangles_to_aabb(lo, hi, clip_tolerance(context.host_min, context.host_max));

    if (context.changed)
        mesh = sweep::drop_faces_outside_host(std::move(mesh), context.host_before);

    std::uint64_t boxes_cut = 0;
    for (const CutterKind& cutter : context.context.merged_cutters)
        if (std::holds_alternative<BoxCutter>(cutter.value)) ++boxes_cut;
    const std::array<float, 6>& b = context.host_box;
    context.execution.record_host_cut_effect(
        context.host_id, context.triangles_before, mesh.triangle_count(), boxes_cut,
        diagnostics::HostBbox{{b[0], b[1], b[2]}, {b[3], b[4], b[5]}});
    return mesh;
}

} // namespace tessik::geometry::router::voids::post
