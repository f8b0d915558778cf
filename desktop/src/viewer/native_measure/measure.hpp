// The measurement tool's state and the geometry behind its drawings: the kinds a user measures
// with, the finished measurements as 3D segments with anchored labels, and the routines that
// turn picked points, faces, edges and element triangles into them.
//
// Coordinates are the renderer's scene frame in metres, Z up, single precision. Lengths are
// labelled in millimetres (`native_text::format_millimetres`), angles in degrees with two
// decimals. Everything is pure and runs on the renderer thread; nothing here locks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_measure {

using Vec3 = std::array<float, 3>;
using Triangle = std::array<Vec3, 3>;
using Segment = std::array<Vec3, 2>;

// The kind of measurement, one byte; its names are exact and case-sensitive.
struct Kind {
    enum Value : std::uint8_t {
        distance = 0,
        xyz = 1,
        angle = 2,
        plane = 3,
        bolt = 4,
        face = 5,
        axis = 6,
        project = 7,
        radius = 8,
        angle2 = 9,
    };
    Value value = distance;

    // Exact byte comparison against the ten names; anything else is none.
    static std::optional<Kind> parse(std::string_view name);
    // None past 9.
    static std::optional<Kind> from_byte(std::uint8_t byte);
    std::string_view name() const;
    bool operator==(const Kind&) const = default;
};

struct DrawingLabel {
    Vec3 position{};
    std::string text;
    bool operator==(const DrawingLabel&) const = default;
};

// A finished measurement, or the figure of one in progress.
struct Drawing {
    std::vector<Segment> lines;
    std::vector<DrawingLabel> labels;

    // The segment a-b and its length label (prefix + millimetres) at its middle; nothing when
    // the points lie closer than 1e-6 m.
    void dimension(const Vec3& a, const Vec3& b, std::string_view prefix);
    // The legs from `vertex` to a and to b, a 32-segment arc between them at a quarter of the
    // shorter leg, and the degrees; nothing when either leg has no direction.
    void angle(const Vec3& a, const Vec3& vertex, const Vec3& b);

    bool empty() const { return lines.empty() && labels.empty(); }
    bool operator==(const Drawing&) const = default;
};

// The triangle edge under the cursor at a click.
struct MeasureEdge {
    Vec3 a{};
    Vec3 b{};
    bool operator==(const MeasureEdge&) const = default;
};

// The 0.1 mm grid key that welds corners: each coordinate x 10000 rounded half away from zero,
// saturated to 64 bits (NaN gives 0).
using WeldKey = std::array<std::int64_t, 3>;
WeldKey weld_key(const Vec3& v);

// Walks the outer boundary of the planar face that contains `point` (unit `normal`) within
// `triangles` and returns its corners in order, without collinear ones; none if the boundary
// does not close or |normal|^2 < 0.5.
std::optional<std::vector<Vec3>> face_perimeter(std::span<const Triangle> triangles,
                                                const Vec3& point, const Vec3& normal);

// One bounding-box centre per connected piece of more than 3 welded vertices that holds at
// least 15 % of the largest piece's vertices (the bolts of a fastener element, not its washer
// slivers). The order is not fixed.
std::vector<Vec3> component_centers(std::span<const Triangle> triangles);

// Chains of dimensions through the fastener pattern on the clicked plate face (point, normal),
// along the pattern's main axis and across it, joined by the plate's edges from `triangles`.
Drawing bolt_dimensions(std::span<const Vec3> centres, const Vec3& point, const Vec3& normal,
                        std::span<const Triangle> triangles);

// The measurement tool of one renderer.
struct State {
    std::vector<Vec3> points;       // the measurement in progress
    std::vector<Vec3> bolt_centers; // fastener centres for the bolt kind
    std::vector<Drawing> drawings;  // kept measurements, oldest first
    std::optional<Vec3> plane_normal;
    std::optional<MeasureEdge> first_edge;
    Kind kind;

    // One click: `normal` is the picked surface's unit normal or zero; `edge` the edge under
    // the cursor; `triangles` the clicked element's, for the bolt and face kinds. False when
    // refused, the state then as it was.
    bool click(const Vec3& point, const Vec3& normal, const std::optional<MeasureEdge>& edge,
               std::span<const Triangle> triangles);
    // The figure of the measurement in progress, with `cursor` as one more point.
    Drawing preview(const std::optional<Vec3>& cursor) const;
    // Drops the measurement in progress; kept drawings and the kind stay.
    void reset();
    // Drops everything but the kind.
    void clear();
    // A distance polyline of two or more points is kept as it stands (before a reset from
    // outside: finish, a switch of kind or of tool).
    void keep_distance();
    // Keeps the box [min, max] given in the orthonormal frame `axes`: its 12 edges, the three
    // side lengths and the volume.
    void dimensions_in_frame(const Vec3& min, const Vec3& max, const std::array<Vec3, 3>& axes);
    // Keeps the box of one element in its own frame (its largest face and that face's longest
    // side); false when no frame could be found.
    bool oriented_dimensions(std::span<const Triangle> triangles);

    bool operator==(const State&) const = default;
};

} // namespace quovix::native_measure
