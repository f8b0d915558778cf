/*
 * Passes measurement commands on to the borrowed state and manages the drawn copy of its points: a
 * reset or clear empties the copy, a click refills it from the state.
 */
#include "native_renderer/tools/measurement.hpp"

namespace quovix::native_renderer::tools {

void MeasurementTool::set_kind(std::uint8_t kind) {
    // A byte that from_byte does not recognise leaves the current kind in place.
    if (const auto k = native_measure::Kind::from_byte(kind)) state_.kind = *k;
}

void MeasurementTool::reset_in_progress() {
    state_.reset();
    measured_.clear();
}

void MeasurementTool::clear() {
    state_.clear();
    measured_.clear();
}

bool MeasurementTool::dimension_element(std::uint32_t slot) {
    return state_.oriented_dimensions(services_.element_triangles(slot));
}

void MeasurementTool::dimension_box(const Bounds& box) {
    // The unit axes make the box's dimensions run along x, y and z.
    state_.dimensions_in_frame(box.min, box.max, {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}});
}

bool MeasurementTool::click(const Vec3& point, const Vec3& normal,
                            const std::optional<native_measure::MeasureEdge>& edge,
                            std::span<const native_measure::Triangle> triangles) {
    const bool taken = state_.click(point, normal, edge, triangles);
    measured_ = state_.points;
    return taken;
}

} // namespace quovix::native_renderer::tools
