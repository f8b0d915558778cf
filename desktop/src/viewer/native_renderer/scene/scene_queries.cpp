// The renderer's side of the CPU scene queries: its two scene geometries with the section and
// entity state of this frame.
#include "viewer/native_renderer/renderer.hpp"

namespace quovix::native_renderer {

section::ResolvedSection NativeRenderer::resolved_section() const {
    // Plane fractions and box insets are measured in the robust box when there is one, otherwise
    // in the scene bounds, so one setting can cut elsewhere once that choice changes.
    return section_.resolve(robust_box_ ? robust_box_ : scene_bounds_);
}

// The filter points at the alphas inside entity_state_, so use it only while that state lives.
picking::PickingFilter NativeRenderer::picking_filter() const {
    return {entity_state_.words(), &entity_state_.alphas(), resolved_section()};
}

std::optional<SceneHit> NativeRenderer::raycast_scene(const Vec3f& origin, const Vec3f& direction,
                                                      Accept accept) const {
    auto model = scene_geometry_.raycast(origin, direction, accept);
    auto cap = cap_geometry().raycast(origin, direction, accept);
    // The nearer hit wins, and on equal distance the model hit is kept because the comparison is
    // strict.
    if (cap && (!model || cap->t < model->t)) return cap;
    return model;
}

std::optional<SceneHit> NativeRenderer::pick_ray(const Vec3f& origin,
                                                 const Vec3f& direction) const {
    // Built once, so that model and caps are tested against the same section and entity state.
    const picking::PickingFilter filter = picking_filter();
    return raycast_scene(origin, direction, filter);
}

// Visits model triangles only: cap geometry is not searched and no picking filter applies.
void NativeRenderer::nearby_triangles(const Vec3f& min, const Vec3f& max,
                                      TriangleVisitor visit) const {
    scene_geometry_.nearby_triangles(min, max, visit);
}

} // namespace quovix::native_renderer
