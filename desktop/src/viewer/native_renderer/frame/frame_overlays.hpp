// The screen overlays the frame draws over its scene: where the view cube and the axis triad
// sit, and which text items and shapes go to the overlay text renderer, in drawing order, with
// their window positions, sizes and colours. Every world point is projected through the
// frame's view-projection into the centre viewport; one behind the camera or beyond the far
// plane is left out. Pure: the frame gathers the inputs from its tools and draws the result.
#pragma once

#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/overlays/native_text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quovix::native_renderer::frame {

using native_text::Rgba;
using native_text::Vec2f;
using Point3 = std::array<float, 3>;

// The window pixel of world point p, or none when it is behind the camera (w at most 1e-6) or
// its depth is outside 0..1.
std::optional<Vec2f> project(const Mat4& view_projection, const Point3& p,
                             const layout::Layout& layout);

// sRGB bytes to linear colour channels.
float srgb_to_linear(std::uint8_t byte);
Rgba srgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, float alpha = 1.0f);

struct Square {
    float x = 0, y = 0, side = 0;
    bool operator==(const Square&) const = default;
};
// The view cube in the viewport's bottom-right corner, the axis triad in its bottom-left.
struct GizmoSquares {
    Square cube, triad;
};
GizmoSquares gizmo_squares(const layout::Layout& layout);
// The same squares as the view cube draws and hit-tests them.
native_gizmo::Placement gizmo_placement(const layout::Layout& layout);

struct GridLabel {
    std::string text;
    Point3 at{};
};
struct MarkupText {
    std::string text;
    Point3 first_point{}; // stored with y up
    Rgba color{};
    std::string size; // "s", "m", "l"
};
struct MeasurementText {
    std::string text;
    Point3 anchor{};
};
struct Marquee {
    Vec2f start{}, end{};
    bool alternate = false; // flag bit 0 of the marquee
};
struct ClipHandle {
    Vec2f at{}; // window pixels
    int state = 0;
};

struct OverlayInputs {
    Mat4 view_projection = IDENTITY_MAT4;
    bool dark = true;
    std::vector<native_text::TextItem> labels; // built by the label builder, drawn first
    std::vector<GridLabel> grid_labels;
    std::vector<MarkupText> markup_texts;
    std::vector<MeasurementText> measurement_texts; // finished drawings, then the preview
    std::optional<Point3> pivot;                    // shown only when the pivot display is on
    std::optional<Marquee> marquee;
    std::vector<native_text::Shape> markup_shapes;
    std::vector<ClipHandle> clip_handles;
};

struct Overlays {
    std::vector<native_text::TextItem> texts;
    std::vector<native_text::Shape> shapes;
};
Overlays compose_overlays(const OverlayInputs& in, const layout::Layout& layout);

// The marquee's fill and its four borders.
std::vector<native_text::Shape> marquee_shapes(const Marquee& marquee);

} // namespace quovix::native_renderer::frame
