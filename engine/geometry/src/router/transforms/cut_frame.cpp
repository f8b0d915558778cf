/*
 * Chooses the root of a host's placement chain as the frame for a cut and later carries the
 * finished mesh from that frame into the world. CutFrame::choose decides once and stores the
 * matrices; outgrown_by may withdraw the choice when meshes reach too far from the frame's origin.
 * GeometryRouter::bake_root_frame_cut then relies on those stored matrices to place the mesh and
 * to record its bounds and placement in terms of the host.
 */
#include "tessik/geometry/router/transforms/cut_frame.hpp"

#include <cmath>
#include <limits>

#include "math/mat4.hpp"
#include "placement/chain.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router::transforms::cut_frame {

namespace {

// Scales the translation only, since rotation has no unit. With a scale of 0.001 a translation of
// 5000 becomes 5.
Matrix scaled(Matrix m, double scale) {
    if (scale != 1.0)
        for (int i = 12; i < 15; ++i) m.e[i] *= scale;
    return m;
}

bool all_finite(const Matrix& m) {
    for (double v : m.e)
        if (!std::isfinite(v)) return false;
    return true;
}

Matrix product(const Matrix& a, const Matrix& b) {
    // Column-major arrays: mul(b, a) is a x b.
    return Matrix{math::mat4::mul(b.e, a.e)};
}

} // namespace

// Runs once per frame object. The state becomes None before the first check, so each early return
// leaves a settled refusal and a second call does nothing. Failures to decode or resolve count as
// refusals, not errors, and the matrices are written only after the checks have passed.
void CutFrame::choose(const core::DecodedEntity& host, bool enabled, GeometryRouter& router,
                      core::EntityDecoder& decoder) {
    if (state != State::Undecided) return;
    state = State::None;
    if (!enabled || router.cut_frame_active()) return;
    auto host_placement = decoder.resolve_optional(host, 5);
    if (!host_placement || !*host_placement) return;
    auto links = placement::chain::chain(**host_placement, decoder);
    if (!links || links->empty()) return;
    const auto& root_link = links->back();
    // A grid or linear root is never a site's placement.
    if (root_link.kind != placement::FrameKind::Local) return;
    auto root_entity = decoder.decode_by_id(root_link.id);
    if (!root_entity) return;
    auto root_world = placement::chain::resolve_chain(*root_entity, decoder);
    if (!root_world) return;
    const Matrix root_m = scaled(*root_world, router.unit_scale());
    // An identity root would make the frame the same as the world, so nothing would be gained. A
    // root with non-finite values or without an inverse is refused too.
    if (root_m == Matrix::identity() || !all_finite(root_m) || !math::mat4::inverse(root_m.e) ||
        !decoder.is_site_placement(root_link.id))
        return;
    auto relative =
        placement::chain::resolve_chain_relative(**host_placement, *root_entity, decoder);
    if (!relative) return;
    const Matrix relative_m = scaled(*relative, router.unit_scale());
    const auto inverse = math::mat4::inverse(relative_m.e);
    // Inverting may fail or overflow to non-finite values. The frame is still usable then, but
    // bounds in the host's own frame cannot be computed, and the state records that.
    if (inverse && all_finite(Matrix{*inverse})) {
        state = State::ChosenWithInverse;
        host_to_local = Matrix{*inverse};
    } else {
        state = State::ChosenWithoutInverse;
        host_to_local.reset();
    }
    frame_placement = root_link.id;
    root = root_m;
    // The relative placement is applied first, then the root. With pure translations of 5000 for
    // the root and 20 for the host within it, the host stands at 5020.
    host_world = product(root_m, relative_m);
    rtc_offset = router.rtc_offset();
}

// Returns true only when this call drops the frame; the state is then None, and choose will not
// pick again. The limit applies to box corners with the mesh origin added: origin 990 and a corner
// at 15 give 1005 and drop the frame, while exactly 1000 is still accepted.
bool CutFrame::outgrown_by(std::span<const Mesh> meshes) {
    if (!chosen()) return false;
    for (const Mesh& mesh : meshes) {
        if (mesh.positions.empty()) continue;
        const auto [lo, hi] = mesh.bounds();
        for (int a = 0; a < 3; ++a)
            if (std::abs(lo[a] + mesh.origin[a]) > 1000.0 ||
                std::abs(hi[a] + mesh.origin[a]) > 1000.0) {
                state = State::None;
                return true;
            }
    }
    return false;
}

// Bounds of the transformed vertices themselves, tighter than transforming a box. A mesh without a
// whole point returns the inverted infinite box, so callers should test for emptiness first.
std::array<double, 6> bounds_in(const Mesh& mesh, const Matrix& m) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::array<double, 6> out{inf, inf, inf, -inf, -inf, -inf};
    const std::size_t n = mesh.positions.size() / 3;
    for (std::size_t i = 0; i < n; ++i) {
        const Point p = apply_point(m, {mesh.origin[0] + mesh.positions[3 * i],
                                        mesh.origin[1] + mesh.positions[3 * i + 1],
                                        mesh.origin[2] + mesh.positions[3 * i + 2]});
        for (int a = 0; a < 3; ++a) {
            out[a] = std::min(out[a], p[a]);
            out[3 + a] = std::max(out[3 + a], p[a]);
        }
    }
    return out;
}

} // namespace tessik::geometry::router::transforms::cut_frame

namespace tessik::geometry::router {

void GeometryRouter::bake_root_frame_cut(Mesh& mesh, const transforms::cut_frame::CutFrame& frame) {
    using State = transforms::cut_frame::CutFrame::State;
    const bool with_inverse = frame.state == State::ChosenWithInverse && frame.host_to_local;
    std::optional<std::array<float, 6>> local;
    if (with_inverse && !mesh.positions.empty()) {
        // Must come before the world transform, because host_to_local expects vertices that are
        // still in the root frame.
        const auto b = transforms::cut_frame::bounds_in(mesh, *frame.host_to_local);
        local = std::array<float, 6>{};
        for (int a = 0; a < 3; ++a) {
            (*local)[a] = transforms::f32_round_down(b[a]);
            (*local)[3 + a] = transforms::f32_round_up(b[3 + a]);
        }
    }
    const transforms::WorldFrame world = world_frame();
    const bool use_local = world.needs_local_frame(mesh, frame.root) || local_frame_in_force();
    world.transform_mesh_world_framed(mesh, frame.root, use_local);
    // The world transform records bounds and placement for the root frame, so both are replaced
    // here by those of the host. Without an inverse both are cleared, so neither is left
    // describing the root instead of the host.
    mesh.object_bounds = local;
    if (with_inverse)
        mesh.placement = math::to_row_major(frame.host_world);
    else
        mesh.placement.reset();
}

} // namespace tessik::geometry::router
