/*
 * Admits overlay rectangles one at a time and projects 3D points to viewport pixels. A rectangle
 * is kept only if it lies inside the area, fits a coverage budget and stays clear of those kept
 * before it. Each success is recorded in the layout, so the order of calls decides which
 * rectangles win.
 */
#include "native_renderer/native_labels.hpp"

#include <cmath>

namespace quovix::native_renderer::native_labels {

bool Layout::accept(const Rect& r) {
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) ||
        !std::isfinite(r.height))
        return false;
    if (r.x < area.x || r.y < area.y || r.width <= 0.0f || r.height <= 0.0f) return false;
    if (r.x + r.width > area.x + area.width || r.y + r.height > area.y + area.height) return false;
    const float size = r.width * r.height;
    // All kept rectangles together may cover at most 5% of the area: a 1000 x 800 area takes
    // 40,000 square units in total.
    if (covered + size > 0.05f * area.width * area.height) return false;
    // Both grown by the margin on their far sides.
    for (const Rect& a : accepted) {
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
    std::array<float, 4> clip{};
    // The matrix is column-major, so the translation sits in m[12] to m[14].
    for (int row = 0; row < 4; ++row)
        clip[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
    // Negated comparisons, so that a NaN projects nowhere.
    if (!(clip[3] > 1e-6f)) return std::nullopt;
    const float depth = clip[2] / clip[3];
    if (!(depth >= 0.0f && depth <= 1.0f)) return std::nullopt;
    const float ndc_x = clip[0] / clip[3];
    const float ndc_y = clip[1] / clip[3];
    const float x = viewport.x + viewport.width * (ndc_x / 2.0f + 0.5f);
    // Normalized y points up and pixel y points down, hence the flip: ndc_y = 1 lands on
    // viewport.y.
    const float y = viewport.y + viewport.height * (1.0f - (ndc_y / 2.0f + 0.5f));
    if (!(x >= viewport.x && x <= viewport.x + viewport.width && y >= viewport.y &&
          y <= viewport.y + viewport.height))
        return std::nullopt;
    return std::array<float, 2>{x, y};
}

} // namespace quovix::native_renderer::native_labels
