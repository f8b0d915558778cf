/*
 * Answers the measurement commands by noting each call in the seams record under a "measure::"
 * name. The kind is the only state, so a reset or clear leaves nothing changed here but the
 * record.
 */
#include "native_renderer/tools/measurement_stand_in.hpp"

#include "lib/seams/record.hpp"

#include <string>

namespace quovix::native_renderer::tools {

void MeasurementStandIn::set_kind(std::uint8_t kind) {
    // Stored as given, so kind() returns exactly the byte last set.
    kind_ = kind;
    seams::record("measure::set_kind", std::to_string(kind));
}

void MeasurementStandIn::commit_distance() {
    seams::record("measure::commit_distance");
}

void MeasurementStandIn::reset_in_progress() {
    seams::record("measure::reset");
}

void MeasurementStandIn::clear() {
    seams::record("measure::clear");
}

void MeasurementStandIn::capture_bolt_centres() {
    seams::record("measure::capture_bolt_centres");
}

bool MeasurementStandIn::dimension_element(std::uint32_t slot) {
    seams::record("measure::oriented_dimensions", std::to_string(slot));
    return false;
}

void MeasurementStandIn::dimension_box(const Bounds&) {
    seams::record("measure::dimensions_in_frame");
}

bool MeasurementStandIn::click(const Vec3& point, const Vec3&) {
    // std::to_string writes six decimals: the point (1, 2.5, 0) is noted as "1.000000 2.500000
    // 0.000000".
    seams::record("measure::click", std::to_string(point[0]) + " " + std::to_string(point[1]) +
                                        " " + std::to_string(point[2]));
    return false;
}

void MeasurementStandIn::emit() {
    seams::record("measure::emit");
}

} // namespace quovix::native_renderer::tools
