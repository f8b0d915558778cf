/*
 * Decides what one click in a section tool yields, holding no state of its own. The caller keeps
 * the first point between clicks and passes it in by reference. Geometry stays in the Z-up scene
 * frame and is turned to Y-up only for output.
 */
#include "viewer/native_renderer/interaction/section_pick.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

namespace quovix::native_renderer::interaction {

std::optional<Vec3> vertical_plane_normal(const Vec3& p0, const Vec3& p1) {
    const float dx = p1[0] - p0[0];
    const float dy = p1[1] - p0[1];
    const float length_sq = dx * dx + dy * dy;
    const float inverse = 1.0f / std::sqrt(length_sq);
    if (!std::isfinite(inverse) || length_sq == 0.0f) return std::nullopt;
    // From (0, 0) to (3, 4) the inverse is 0.2 and the normal (0.8, -0.6, 0); swapping the points
    // flips it.
    const Vec3 n{dy * inverse, -dx * inverse, 0.0f};
    // A length_sq that overflowed to infinity gives inverse 0, which passes the finite test above
    // but leaves no direction.
    if (n[0] == 0.0f && n[1] == 0.0f) return std::nullopt;
    return n;
}

PickOutcome section_pick(int nav_mode, std::optional<Vec3>& pending,
                         const std::optional<SectionHit>& hit) {
    if (!hit) return PickIgnored{};
    if (nav_mode == TWO_POINT_MODE) {
        const std::optional<Vec3> first = std::exchange(pending, std::nullopt);
        if (!first) {
            pending = hit->point;
            return PickPending{hit->point};
        }
        const std::optional<Vec3> normal = vertical_plane_normal(*first, hit->point);
        if (!normal) return PickIgnored{};
        return PickPlane{*first, *normal};
    }
    const Vec3& n = hit->normal;
    // Also false for a NaN normal.
    if (!(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] >= 0.5f)) return PickIgnored{};
    return PickPlane{hit->point, n};
}

int mode_after(const PickOutcome& outcome, int nav_mode) {
    return std::holds_alternative<PickPlane>(outcome) ? 0 : nav_mode;
}

nlohmann::json web_point(const Vec3& p) {
    return nlohmann::json{{"x", p[0]}, {"y", p[2]}, {"z", -p[1]}};
}

} // namespace quovix::native_renderer::interaction
