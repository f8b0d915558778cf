// One host's openings as the void cascade cuts them: classified cutters, the parametric box form
// of the host, and the outcome of one strategy step.
#pragma once

#include <array>
#include <optional>
#include <variant>
#include <vector>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::router::voids {

using Vec3 = std::array<double, 3>;

struct WallFrame;

// The cutting frame inferred for an opening mesh.
struct OpeningFrame {
    // Unit depth (cutting) axis.
    Vec3 depth{};
    // Unit, perpendicular to `depth`.
    Vec3 u_axis{};
    // Unit, perpendicular to both.
    Vec3 v_axis{};
    // True when the depth came from, or was chosen by, a known extrusion direction.
    bool from_direction = false;

    // The frame of a depth direction alone (`from_direction` set); none for a length of 1e-12
    // or less.
    static std::optional<OpeningFrame> from_depth(const Vec3& direction);
    // Each axis within 1 degree of some world axis.
    bool is_axis_aligned() const;
    // Each axis within 1 degree of some axis of the wall frame.
    bool is_axis_aligned_in(const WallFrame& wall) const;
    bool operator==(const OpeningFrame&) const = default;
};

// An opening item as an oriented box: p lies inside when |axes[k] . (p - center)| <=
// half_extents[k] for each k.
struct RectParam {
    std::array<Vec3, 3> axes{};
    Vec3 center{};
    Vec3 half_extents{};
    bool operator==(const RectParam&) const = default;
};

// The variant index is the cutter's tag and the index under which cutters are counted per kind.
struct BoxCutter {
    // World corners.
    Vec3 min{};
    Vec3 max{};
    // The opening's extrusion direction, when it gives one.
    std::optional<Vec3> direction;
    bool operator==(const BoxCutter&) const = default;
};
struct FramedCutter {
    OpeningFrame frame;
    Mesh mesh;
    bool operator==(const FramedCutter&) const = default;
};
struct MeshCutter {
    Mesh mesh;
    Vec3 min{};
    Vec3 max{};
    std::optional<Vec3> direction;
    bool operator==(const MeshCutter&) const = default;
};

struct CutterKind {
    std::variant<BoxCutter, FramedCutter, MeshCutter> value;

    std::size_t tag() const { return value.index(); }
    // A copy moved by minus `origin`: corners and meshes move, frames and directions do not.
    CutterKind translated(const Vec3& origin) const;
    bool operator==(const CutterKind&) const = default;
};

// Positions become f32 of (position + mesh origin - origin) computed in f64; normals, indices
// and the welded flag are copied; the origin becomes zero and the other fields start empty.
Mesh translate_cutter_mesh(const Mesh& cutter, const Vec3& origin);

// Host described as an oriented box, each opening as a parametric rectangle in it.
struct ParamRectHost {
    std::vector<RectParam> openings;
    // Unit axes: box coordinate k of a world point p is axes[k] . (p - origin).
    std::array<Vec3, 3> axes{};
    // World position of the box's centre.
    Vec3 origin{};
    Vec3 half_extents{};
    bool operator==(const ParamRectHost&) const = default;
};

} // namespace tessik::geometry::router::voids
