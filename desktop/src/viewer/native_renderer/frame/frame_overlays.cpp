/*
 * Turns the frame's gathered inputs into two lists, texts and shapes, in window pixels and linear
 * colours. compose_overlays does the main work: world points go through project and those without
 * a pixel are dropped, while the marquee, markup shapes and clip handles are passed on without
 * projection. The gizmo placement is worked out from the same layout, so it shares the viewport
 * rectangle that project uses. Nothing is kept between calls.
 */
#include "viewer/native_renderer/frame/frame_overlays.hpp"

#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_renderer/camera/camera.hpp"

#include <cmath>

namespace quovix::native_renderer::frame {
namespace {

using native_text::Shape;
using native_text::TextItem;

constexpr Rgba WHITE = {1, 1, 1, 1};
// sRGB #E8590C, the measurement boxes.
constexpr Rgba MEASURE_BOX = {0.8069523572921753f, 0.09989874064922333f, 0.0036765069235116243f,
                              1.0f};
// The orbit pivot: sRGB (91, 140, 255) dark, (27, 17, 218) light.
constexpr Rgba PIVOT_DARK = {0.10461649298667908f, 0.26225072145462036f, 1.0f, 1.0f};
constexpr Rgba PIVOT_LIGHT = {0.010960093699395657f, 0.005605391692370176f, 0.7011020183563232f,
                              1.0f};

// Takes the colour by value, so the shared constants keep their own alpha.
Rgba with_alpha(Rgba c, float a) {
    c[3] = a;
    return c;
}

Shape disc(Vec2f at, float radius, Rgba color) {
    return {Shape::Kind::disc, at[0], at[1], radius, 0, color};
}
Shape ring(Vec2f at, float outer, float inner, Rgba color) {
    return {Shape::Kind::ring, at[0], at[1], outer, inner, color};
}
Shape rectangle(float x, float y, float w, float h, Rgba color) {
    return {Shape::Kind::rectangle, x, y, w, h, color};
}

float markup_size(const std::string& size, float s) {
    if (size == "s") return 13 * s;
    if (size == "l") return 22 * s;
    return 16 * s;
}

// The smaller of two coordinates, a NaN giving way to the other.
float lesser(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

} // namespace

// The rectangle starts layout.advice below layout.top; gizmo_placement adds the same offset, so
// the two must change together.
std::optional<Vec2f> project(const Mat4& m, const Point3& p, const layout::Layout& layout) {
    return camera::project_to_rect(m, p, float(layout.left), float(layout.top + layout.advice),
                                   float(layout.viewport_width), float(layout.viewport_height()));
}

float srgb_to_linear(std::uint8_t byte) {
    // Bytes up to 10 take the linear branch (10 / 255 is about 0.0392), the rest the power curve;
    // 91 gives about 0.1046, the red of PIVOT_DARK.
    const double c = byte / 255.0;
    return float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

Rgba srgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, float alpha) {
    return {srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b), alpha};
}

native_gizmo::Placement gizmo_placement(const layout::Layout& layout) {
    const float bottom = float(layout.top + layout.advice + layout.viewport_height());
    return native_gizmo::placement(float(layout.left), float(layout.left + layout.viewport_width),
                                   bottom, layout.scale);
}

GizmoSquares gizmo_squares(const layout::Layout& layout) {
    const native_gizmo::Placement p = gizmo_placement(layout);
    // Repacks the placement instead of computing it again, so these squares cannot drift from the
    // hit-tested ones.
    return {{p.cube.x, p.cube.y, p.cube.size}, {p.triad.x, p.triad.y, p.triad.size}};
}

std::vector<Shape> marquee_shapes(const Marquee& m) {
    // The drag may run in any direction, so the corner takes the smaller coordinates and the size
    // the absolute differences: start (200, 50) and end (120, 90) give x 120, y 50, w 80, h 40.
    const float x = lesser(m.start[0], m.end[0]);
    const float y = lesser(m.start[1], m.end[1]);
    const float w = std::fabs(m.end[0] - m.start[0]);
    const float h = std::fabs(m.end[1] - m.start[1]);
    // The alternate flag wins over direction; otherwise a drag to the right is blue, and one to
    // the left or with no horizontal travel is green.
    Rgba c = m.alternate             ? Rgba{0.9f, 0.15f, 0.1f, 1}
             : m.end[0] > m.start[0] ? Rgba{0.1f, 0.4f, 1.0f, 1}
                                     : Rgba{0.1f, 0.7f, 0.3f, 1};
    const Rgba border = with_alpha(c, 0.9f);
    // The fill comes first so the borders draw over it. The right and bottom strips start on the
    // edge and reach 1.5 pixels beyond it.
    return {rectangle(x, y, w, h, with_alpha(c, 0.12f)), rectangle(x, y, w, 1.5f, border),
            rectangle(x, y + h, w, 1.5f, border), rectangle(x, y, 1.5f, h, border),
            rectangle(x + w, y, 1.5f, h, border)};
}

Overlays compose_overlays(const OverlayInputs& in, const layout::Layout& layout) {
    const float s = layout.scale;
    Overlays out;
    out.texts = in.labels;
    const Rgba grid_color = in.dark ? srgb(0xEB, 0xF0, 0xF7) : srgb(0x1F, 0x29, 0x38);
    for (const GridLabel& label : in.grid_labels) {
        auto at = project(in.view_projection, label.at, layout);
        if (!at) continue;
        TextItem t;
        t.text = label.text;
        t.anchor = {0.5f, 0.5f};
        t.color = grid_color;
        t.position = *at;
        t.size = 12 * s;
        out.texts.push_back(std::move(t));
    }
    for (const MarkupText& m : in.markup_texts) {
        // A quarter turn about x takes the y-up point to the z-up world: (1, 2, 3) becomes (1, -3,
        // 2).
        const Point3 world = {m.first_point[0], -m.first_point[2], m.first_point[1]};
        auto at = project(in.view_projection, world, layout);
        if (!at) continue;
        TextItem t;
        t.text = m.text;
        t.anchor = {0, 0};
        t.color = m.color;
        t.boxed = true;
        t.box_color = {1, 1, 1, 0.9f};
        t.padding = {6, 4};
        t.corner_radius = 4;
        t.position = *at;
        t.size = markup_size(m.size, s);
        out.texts.push_back(std::move(t));
    }
    for (const MeasurementText& m : in.measurement_texts) {
        auto at = project(in.view_projection, m.anchor, layout);
        if (!at) continue;
        TextItem t;
        t.text = m.text;
        t.anchor = {0.5f, 1.3f};
        t.color = WHITE;
        t.boxed = true;
        t.box_color = MEASURE_BOX;
        t.padding = {6 * s, s};
        t.size = 12 * s;
        t.corner_radius = 4 * s;
        t.position = *at;
        out.texts.push_back(std::move(t));
    }

    if (in.pivot)
        if (auto at = project(in.view_projection, *in.pivot, layout)) {
            const Rgba c = in.dark ? PIVOT_DARK : PIVOT_LIGHT;
            // Back to front: pale halo, translucent disc, coloured ring, centre dot. The halo's
            // inner radius equals the ring's outer one, so they meet without a gap; the three 7s
            // must change together.
            out.shapes.push_back(ring(*at, 8 * s, 7 * s, {1, 1, 1, 0.8f}));
            out.shapes.push_back(disc(*at, 7 * s, with_alpha(c, 0.25f)));
            out.shapes.push_back(ring(*at, 7 * s, 5 * s, c));
            out.shapes.push_back(disc(*at, 1.5f * s, c));
        }
    if (in.marquee)
        for (const Shape& shape : marquee_shapes(*in.marquee)) out.shapes.push_back(shape);
    out.shapes.insert(out.shapes.end(), in.markup_shapes.begin(), in.markup_shapes.end());
    // Any state other than 0 or 1 falls to blue. Handles are added last, so they lie over the
    // other shapes.
    for (const ClipHandle& h : in.clip_handles) {
        const Rgba c = h.state == 0   ? Rgba{0.9f, 0.2f, 0.15f, 0.9f}
                       : h.state == 1 ? Rgba{0.15f, 0.7f, 0.2f, 0.9f}
                                      : Rgba{0.15f, 0.4f, 1.0f, 0.9f};
        out.shapes.push_back(disc(h.at, 6 * s, c));
    }
    return out;
}

} // namespace quovix::native_renderer::frame
