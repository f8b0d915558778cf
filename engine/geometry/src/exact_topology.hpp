// Closedness without tolerance: every edge used exactly once in each direction, with vertices
// matched bit for bit or on the integer grid of 2^-16 units.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "kernel.hpp"
#include "kernel/fixed_int.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::exact_topology {

using Triangle = std::array<kernel::Point3, 3>;

// Strictly paired on exact f64 bits (-0.0 taken as +0.0), every triangle finite and not exactly
// degenerate; false for no triangle.
bool strict_closed(std::span<const Triangle> triangles);

// `strict_closed` on a well-formed mesh (positions and indices in triples, indices in range),
// corners widened from f32; false for anything else.
bool strict_closed_mesh(const Mesh& mesh);

namespace kernel_grid {

inline constexpr double GRID_SCALE = 65536.0; // 2^16

using Int256 = kernel::FixedInt<4>;

// The exact six-fold volume (grid units cubed) and grid box of a mesh closed on the grid. When
// the volume is not asked for, volume6 is 0 and the box stays inverted at the i64 extremes.
struct GridSolid {
    Int256 volume6{};
    std::array<std::int64_t, 3> min{INT64_MAX, INT64_MAX, INT64_MAX};
    std::array<std::int64_t, 3> max{INT64_MIN, INT64_MIN, INT64_MIN};
    bool operator==(const GridSolid&) const = default;
};

// Why a mesh is not a grid solid; checks run in this order and stop at the first failure.
enum class GridRefusal : std::uint8_t {
    NoTriangles = 0,
    Malformed = 1,
    DegenerateTriangle = 2,
    RepeatedDirectedEdge = 3,
    UnpairedEdge = 4,
    ZeroVolume = 5,
    VolumeOverflow = 6,
};

std::expected<GridSolid, GridRefusal> analyze(const Mesh& mesh, bool with_volume);

} // namespace kernel_grid

} // namespace tessik::geometry::exact_topology
