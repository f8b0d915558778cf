/*
 * Turns placements and engine matrices into world frames and keeps the one process-wide origin
 * behind a mutex. The first uncancelled adopt_federation_origin fixes the origin, and later calls
 * get that value until it is cleared; restoring fills it only while it is empty.
 */
#include "viewer/native_renderer/load/world_frame.hpp"

#include "state/panel_state/model_placement.hpp"

#include <cmath>
#include <numbers>

namespace quovix::native_renderer {

FederationOriginCell FEDERATION_ORIGIN;

std::optional<Origin> federation_origin() {
    std::lock_guard lock(FEDERATION_ORIGIN.mutex);
    return FEDERATION_ORIGIN.origin;
}

void clear_federation_origin() {
    std::lock_guard lock(FEDERATION_ORIGIN.mutex);
    FEDERATION_ORIGIN.origin.reset();
}

namespace load {

Matrix4 placement_matrix(const panel_state::Placement& p) {
    constexpr double radians = std::numbers::pi / 180.0;
    const double cx = std::cos(p.rx * radians), sx = std::sin(p.rx * radians);
    const double cy = std::cos(p.ry * radians), sy = std::sin(p.ry * radians);
    const double cz = std::cos(p.rz * radians), sz = std::sin(p.rz * radians);
    const double s = p.length_unit_scale;
    // Rows are written out one after another. With rz = 90 and no other rotation, the point (1, 0,
    // 0) lands on (0, 1, 0) up to rounding; tx = 5000 with a scale of 0.001 moves it by 5.
    return {cy * cz,
            sx * sy * cz - cx * sz,
            cx * sy * cz + sx * sz,
            s * p.tx,
            cy * sz,
            sx * sy * sz + cx * cz,
            cx * sy * sz - sx * cz,
            s * p.ty,
            -sy,
            sx * cy,
            cx * cy,
            s * p.tz,
            0,
            0,
            0,
            1};
}

bool is_identity(const Matrix4& m) {
    // An unrotated placement yields -0.0 for -sy, which == accepts as 0; a bytewise comparison
    // would not.
    return m == IDENTITY_MATRIX;
}

std::expected<WorldFrame, std::string> model_world_frame(const std::optional<Matrix4>& on_frame) {
    if (!on_frame) return std::unexpected(std::string(MISSING_WORLD_FRAME));
    return WorldFrame::from_basis(*on_frame);
}

std::string world_frame_failure(std::string_view error) {
    std::string text(INVALID_WORLD_FRAME_FAILURE);
    text.replace(text.find("{}"), 2, error);
    return text;
}

Origin adopt_federation_origin(const Origin& placed, bool cancelled) {
    std::lock_guard lock(FEDERATION_ORIGIN.mutex);
    // Test and store share one lock, so two loads finishing together cannot adopt different
    // origins.
    if (FEDERATION_ORIGIN.origin) return *FEDERATION_ORIGIN.origin;
    // A cancelled load must not pin the origin for the loads after it.
    if (!cancelled) FEDERATION_ORIGIN.origin = placed;
    return placed;
}

void restore_federation_origin(const Origin& origin) {
    std::lock_guard lock(FEDERATION_ORIGIN.mutex);
    if (!FEDERATION_ORIGIN.origin) FEDERATION_ORIGIN.origin = origin;
}

} // namespace load
} // namespace quovix::native_renderer
