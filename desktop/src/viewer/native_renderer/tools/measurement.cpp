/*
 * Each command works on the shared state and then has the model record brought in line with it, so
 * the order inside a method matters: the record reads what the state holds after the change. The
 * drawn copy of the points is refilled by clicks and emptied by the resets.
 */
#include "viewer/native_renderer/tools/measurement.hpp"

namespace quovix::native_renderer::tools {

void MeasurementTool::set_kind(std::uint8_t kind) {
    if (const auto k = native_measure::Kind::from_byte(kind)) state_.kind = *k;
}

void MeasurementTool::commit_distance() {
    // The drawn points are left alone here; the dispatcher calls reset_in_progress afterwards,
    // which empties them.
    state_.keep_distance();
    sources_.follow(state_);
}

void MeasurementTool::reset_in_progress() {
    state_.reset();
    measured_.clear();
    sources_.follow(state_);
}

void MeasurementTool::clear() {
    state_.clear();
    measured_.clear();
    sources_.clear();
}

void MeasurementTool::capture_bolt_centres() {
    services_.capture_bolt_selection();
    sources_.follow(state_);
}

bool MeasurementTool::dimension_element(std::uint32_t slot) {
    const bool kept = state_.oriented_dimensions(services_.element_triangles(slot));
    const std::uint32_t model = services_.model_of(slot);
    // The record is updated even when the element was declined, as the caller may then fall back
    // to dimension_box.
    sources_.follow(state_, std::span<const std::uint32_t>(&model, 1));
    return kept;
}

void MeasurementTool::dimension_box(const Bounds& box) {
    state_.dimensions_in_frame(box.min, box.max, {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}});
    sources_.follow(state_, services_.selection_models());
}

bool MeasurementTool::click_on(std::uint32_t model, const Vec3& point, const Vec3& normal,
                               const std::optional<native_measure::MeasureEdge>& edge,
                               std::span<const native_measure::Triangle> triangles) {
    // A refused click leaves the state as it was, and so the models it rests on.
    const ModelIds before = sources_.in_progress;
    // Picked before the click so that the update further down already finds this model among those
    // in progress.
    sources_.pick(model);
    const bool taken = state_.click(point, normal, edge, triangles);
    if (!taken) sources_.in_progress = before;
    sources_.follow(state_);
    measured_ = state_.points;
    return taken;
}

} // namespace quovix::native_renderer::tools
