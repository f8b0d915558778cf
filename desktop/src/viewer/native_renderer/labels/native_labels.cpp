/*
 * Admits label rectangles greedily, testing an offer against the area, a coverage budget and the
 * rectangles taken before it, and finds the pixel a scene point projects to. Accepting adds to the
 * layout's state and nothing here withdraws a rectangle, so the order of offers decides which
 * labels win.
 */
#include "viewer/native_renderer/labels/native_labels.hpp"

#include "viewer/native_renderer/camera/camera.hpp"

#include <cmath>

namespace quovix::native_renderer::native_labels {

bool Layout::accept(const Rect& r) {
    // NaN makes the rejecting comparisons below false, so it would be accepted without this test.
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) ||
        !std::isfinite(r.height))
        return false;
    if (r.x < area.x || r.y < area.y || r.width <= 0.0f || r.height <= 0.0f) return false;
    if (r.x + r.width > area.x + area.width || r.y + r.height > area.y + area.height) return false;
    const float size = r.width * r.height;
    if (covered + size > 0.05f * area.width * area.height) return false;
    // Both grown by the margin on their far sides.
    for (const Rect& a : accepted) {
        // The comparisons are strict: with a margin of 6, a gap of exactly 6 pixels passes.
        if (r.x + r.width + margin > a.x && r.x < a.x + a.width + margin &&
            r.y + r.height + margin > a.y && r.y < a.y + a.height + margin)
            return false;
    }
    covered += size;
    accepted.push_back(r);
    return true;
}

std::optional<std::array<float, 2>> anchor_pixel(const Mat4& m, const std::array<float, 3>& p,
                                                 const Rect& viewport) {
    const auto at =
        camera::project_to_rect(m, p, viewport.x, viewport.y, viewport.width, viewport.height);
    if (!at) return std::nullopt;
    const auto [x, y] = *at;
    // Stated as a negated inside test, so a NaN coordinate counts as outside.
    if (!(x >= viewport.x && x <= viewport.x + viewport.width && y >= viewport.y &&
          y <= viewport.y + viewport.height))
        return std::nullopt;
    return at;
}

} // namespace quovix::native_renderer::native_labels
