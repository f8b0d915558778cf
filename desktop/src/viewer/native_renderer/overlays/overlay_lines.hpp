// The frame's overlay lines, rebuilt every frame into the overlay vertex buffer: crosses at the
// measured points and at the hover snap, the measurement drawings' segments, then the clash
// markers and BCF lines. The list never outgrows the buffer: the first group stops at 65,536
// vertices, so that the clash and BCF lines always keep room, and everything at 81,920 (the
// buffer's capacity). Each vertex is the 24-byte scene vertex of an unlit line (slot bit 31, no
// entity, no normal). Pure.
//
// Also the hover snap's bookkeeping: when the frame snaps again under the cursor, and which
// snap it keeps.
#pragma once

#include "viewer/native_renderer/picking/snap_kind.hpp"
#include "viewer/native_renderer/packing/vertex.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quovix::native_renderer::overlay_lines {

// 1,966,080 bytes of 24-byte vertices.
inline constexpr std::size_t BUFFER_VERTICES = 81'920;
// Room for the measured points, the hover marker and the measurement segments.
inline constexpr std::size_t MEASURE_VERTICES = 65'536;

inline constexpr std::array<float, 3> MEASURED_POINT_COLOUR{1.0f, 0.85f, 0.1f};
inline constexpr std::array<float, 3> VERTEX_SNAP_COLOUR{0.2f, 1.0f, 0.4f};
inline constexpr std::array<float, 3> EDGE_SNAP_COLOUR{0.2f, 0.9f, 1.0f};
inline constexpr std::array<float, 3> FACE_SNAP_COLOUR{1.0f, 1.0f, 1.0f};
inline constexpr std::array<std::uint8_t, 4> MEASURE_LINE_RGBA{255, 217, 26, 255};
inline constexpr std::array<std::uint8_t, 4> MARKER_LINE_RGBA{255, 26, 217, 255};

using Point = std::array<float, 3>;
using Segment = std::array<Point, 2>;

// The snap under the cursor the frame keeps: a position and its kind (0 vertex, 1 edge, 2
// face, 0xFF none).
struct HoverSnap {
    Point position{};
    std::uint8_t kind = 0xFF;
    bool operator==(const HoverSnap&) const = default;
};
inline constexpr std::uint8_t NO_SNAP = 0xFF;

struct Inputs {
    std::span<const Point> measured_points;
    HoverSnap hover;
    float camera_distance = 1.0f; // the crosses' half-size is 1.2 % of it
    // Every finished measurement drawing's segments, then the preview's.
    std::span<const Segment> measure_segments;
    std::span<const Point> clash_markers; // taken in pairs; an odd last point is ignored
    std::span<const Point> bcf_lines;     // the same
};

// round(clamp(c, 0, 1) x 255) per channel, alpha 255.
std::array<std::uint8_t, 4> colour_bytes(const std::array<float, 3>& c);

// Six vertices, three segments along the axes through `centre`, `half` to each side.
void append_cross(std::vector<vertex::SceneVertex>& out, const Point& centre,
                  const std::array<std::uint8_t, 4>& rgba, float half);

// The frame's overlay line list, at most BUFFER_VERTICES long.
std::vector<vertex::SceneVertex> overlay_vertices(const Inputs& in);

// The kind byte of a snap result (none: NO_SNAP).
std::uint8_t snap_kind_byte(std::optional<SnapKind> kind);

// Whether the frame snaps again for the pending hover position: not when it is exactly the
// position last snapped and the camera did not move since the last frame.
bool hover_due(const std::optional<std::array<float, 2>>& last_snapped,
               const std::array<float, 2>& pending, bool camera_moved);

} // namespace quovix::native_renderer::overlay_lines
