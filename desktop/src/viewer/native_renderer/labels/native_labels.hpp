// Where viewport labels may show: candidates are offered one by one, best first, and a label is
// shown only when it stays inside the view, keeps a margin to the labels already shown and the
// labels together cover at most a twentieth of the view. A refused label is not drawn in that
// frame. Also the screen anchor of a label: the projection of its element's centre, which a
// label behind the camera or outside the view does not have.
#pragma once

#include "viewer/native_renderer/frame/camera_uniform.hpp"

#include <array>
#include <optional>
#include <vector>

namespace quovix::native_renderer::native_labels {

// Window pixels.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool operator==(const Rect&) const = default;
};

// One layout pass. The label builder starts each frame with no accepted labels, nothing
// covered, the viewport as the area and a margin of 6 pixels times the window's scale factor.
struct Layout {
    std::vector<Rect> accepted; // in acceptance order
    Rect area;                  // labels stay inside it
    float covered = 0.0f;       // the summed areas of `accepted`
    float margin = 0.0f;        // the gap kept between labels

    // True, recording the rectangle, when it is finite, has a positive size, lies inside the
    // area, keeps the covered area within 5 % of the area and keeps `margin` to every accepted
    // rectangle; false, changing nothing, otherwise.
    bool accept(const Rect& rect);
};

// The pixel of a scene point for a label, seen through `view_proj` in the viewport rectangle
// `viewport`: none when the point is behind the camera (clip w at most 1e-6), outside the depth
// range 0..1, or outside the viewport (its edges count as inside).
std::optional<std::array<float, 2>>
anchor_pixel(const Mat4& view_proj, const std::array<float, 3>& point, const Rect& viewport);

} // namespace quovix::native_renderer::native_labels
