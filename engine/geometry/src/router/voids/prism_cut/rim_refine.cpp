#include "router/voids/prism_cut/rim_refine.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "mesh_check/shape.hpp"
#include "router/voids/prism_cut/finish.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

constexpr int RIM_PASSES = 6;

// Whether the rim refinement beats the plain one: fewer slivers, or as many with a smaller worst
// one, never a worst one beyond 1.5 times the plain worst, and never more unpaired edges.
bool rim_is_better(const Mesh& rim, const Mesh& plain) {
    const auto [rc, rw] = mesh_check::shape::triangle_shape(rim);
    const auto [pc, pw] = mesh_check::shape::triangle_shape(plain);
    const double limit = 1.5 * pw;
    const bool shape = (rc < pc && rw <= limit) || (rc == pc && rw < pw && rw <= limit);
    if (!shape) return false;
    return mesh_check::closure::undirected_defect_count(rim) <=
           mesh_check::closure::undirected_defect_count(plain);
}

} // namespace

Mesh refine_rim_slivers(Mesh&& mesh, std::span<const facet_weld::Region> cut_boxes) {
    const std::optional<std::vector<facet_weld::Region>> boxes(std::in_place, cut_boxes.begin(),
                                                               cut_boxes.end());
    std::optional<facet_weld::Refinement> refined =
        facet_weld::refine_high_aspect_slivers_repeated(mesh, boxes, RIM_PASSES);
    if (!refined) return std::move(mesh);
    Mesh& rim = refined->split;
    Mesh& plain = refined->plain;
    if (rim_is_better(rim, plain) && can_adopt_refinement(rim)) return std::move(rim);
    if (can_adopt_refinement(plain)) return std::move(plain);
    return std::move(mesh);
}

} // namespace tessik::geometry::router::voids::prism_cut
