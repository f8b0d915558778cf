/*
 * Builds one flat list of line vertices, two per segment, from the frame's measurement, hover,
 * clash and BCF inputs. The groups are appended in a fixed order, because both caps cut from the
 * end of the list and so drop the latest additions first. Small helpers next to it pick the colour
 * bytes and decide whether the hover snap has to run again.
 */
#include "viewer/native_renderer/overlays/overlay_lines.hpp"

#include <algorithm>
#include <cmath>

namespace quovix::native_renderer::overlay_lines {

namespace {

vertex::SceneVertex line_vertex(const Point& p, const std::array<std::uint8_t, 4>& rgba) {
    vertex::SceneVertex v;
    v.position = p;
    v.color = rgba;
    v.normal = {0, 0, 0, 0};
    v.slot = vertex::UNLIT_LINE_BIT;
    return v;
}

void append_pairs(std::vector<vertex::SceneVertex>& out, std::span<const Point> points,
                  const std::array<std::uint8_t, 4>& rgba) {
    // Comparing i + 1 with the size, rather than i with size - 1, keeps an empty span from
    // wrapping round to a huge bound.
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        out.push_back(line_vertex(points[i], rgba));
        out.push_back(line_vertex(points[i + 1], rgba));
    }
}

} // namespace

std::array<std::uint8_t, 4> colour_bytes(const std::array<float, 3>& c) {
    std::array<std::uint8_t, 4> out{0, 0, 0, 255};
    // The fourth byte keeps its 255. A channel of 0.85 gives 216.75, which lround takes to 217.
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = static_cast<std::uint8_t>(std::lround(std::clamp(c[i], 0.0f, 1.0f) * 255.0f));
    return out;
}

void append_cross(std::vector<vertex::SceneVertex>& out, const Point& p,
                  const std::array<std::uint8_t, 4>& rgba, float s) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
        Point a = p, b = p;
        a[axis] -= s;
        b[axis] += s;
        out.push_back(line_vertex(a, rgba));
        out.push_back(line_vertex(b, rgba));
    }
}

std::vector<vertex::SceneVertex> overlay_vertices(const Inputs& in) {
    std::vector<vertex::SceneVertex> out;
    const float s = in.camera_distance * 0.012f;
    const auto measured = colour_bytes(MEASURED_POINT_COLOUR);
    for (const Point& p : in.measured_points) {
        append_cross(out, p, measured, s);
        // Beyond the cut nothing of this group survives; stop copying early.
        if (out.size() >= MEASURE_VERTICES) break;
    }
    // Any kind above 2, NO_SNAP included, draws no marker.
    if (in.hover.kind <= 2 && out.size() < MEASURE_VERTICES) {
        const std::array<float, 3>& c = in.hover.kind == 0   ? VERTEX_SNAP_COLOUR
                                        : in.hover.kind == 1 ? EDGE_SNAP_COLOUR
                                                             : FACE_SNAP_COLOUR;
        append_cross(out, in.hover.position, colour_bytes(c), s);
    }
    for (const Segment& segment : in.measure_segments) {
        if (out.size() >= MEASURE_VERTICES) break;
        out.push_back(line_vertex(segment[0], MEASURE_LINE_RGBA));
        out.push_back(line_vertex(segment[1], MEASURE_LINE_RGBA));
    }
    // A cross adds six vertices at once, so the list can overshoot: 10,923 crosses make 65,538
    // vertices and lose two here. Both caps are even, so no segment is left with a single end.
    if (out.size() > MEASURE_VERTICES) out.resize(MEASURE_VERTICES);
    append_pairs(out, in.clash_markers, MARKER_LINE_RGBA);
    append_pairs(out, in.bcf_lines, MARKER_LINE_RGBA);
    if (out.size() > BUFFER_VERTICES) out.resize(BUFFER_VERTICES);
    return out;
}

std::uint8_t snap_kind_byte(std::optional<SnapKind> kind) {
    return kind ? static_cast<std::uint8_t>(*kind) : NO_SNAP;
}

bool hover_due(const std::optional<std::array<float, 2>>& last_snapped,
               const std::array<float, 2>& pending, bool camera_moved) {
    // Before the first snap last_snapped is empty and the answer is true.
    return !(last_snapped && *last_snapped == pending && !camera_moved);
}

} // namespace quovix::native_renderer::overlay_lines
