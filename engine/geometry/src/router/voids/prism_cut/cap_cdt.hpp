// Re-triangulation of planar pieces: points merged within a tolerance in a PointPool,
// constraint segments made non-crossing and free of T-junctions, a constrained triangulation
// that must add no points, and a keep test choosing the output triangles.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "cdt/predicates.hpp"
#include "router/voids/prism_cut/cut.hpp"
#include "router/voids/prism_cut/extension.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::router::voids::prism_cut {

struct PointPool {
    // The indices of one grid cell as a chain through `next_in_cell`, oldest first.
    struct Cell {
        std::uint32_t head;
        std::uint32_t tail;
    };
    static constexpr std::uint32_t END = 0xffffffffu;

    std::vector<Vec2d> points2;
    std::vector<Vec3d> points3;
    std::vector<Vec3d> normals;
    // Buckets of cell size 4 x tol; every index sits in the cell of its 2D point. Chains in one
    // array rather than a vector per cell, so that a pool reset and refilled allocates nothing
    // once it has grown.
    FlatMap<std::array<std::int64_t, 2>, Cell, MultiplyHash> grid;
    std::vector<std::uint32_t> next_in_cell;
    double tol = 0.0;

    explicit PointPool(double tolerance) : tol(tolerance) {}

    // Empties the pool for another plane, keeping its buffers.
    void reset(double tolerance) {
        points2.clear();
        points3.clear();
        normals.clear();
        // Clearing the grid costs its table: a table grown by an unusually big plane is let go
        // once a small one has used it, so that a reset costs about what the plane before did.
        if (grid.capacity() > 1024 && grid.capacity() > 8 * grid.size())
            grid = {};
        else
            grid.clear();
        next_in_cell.clear();
        tol = tolerance;
    }
};

// An existing index within tol in both coordinates (its 3D point and normal stay), else a new.
std::uint32_t intern(PointPool& pool, Vec2d p, Vec3d point, Vec3d normal);

// The affine map from a plane's 2D coordinates to 3D: origin + x * x_axis + y * y_axis.
struct Lift {
    Vec3d origin;
    Vec3d x_axis;
    Vec3d y_axis;
    Vec3d operator()(Vec2d p) const { return origin + x_axis * p.x + y_axis * p.y; }
};

using Segments = std::vector<cdt::Segment>;

// Buffers of resolve_crossings, kept by a caller that resolves plane after plane.
struct CrossingScratch {
    // A point splitting segment `segment` at parameter `t` along it.
    struct Split {
        std::size_t segment;
        double t;
        std::uint32_t point;
        std::uint32_t order = 0;
    };
    Segments original;
    // Each original segment's ends with its first point and direction, read once: the pair
    // test reads them for every pair, in order.
    struct Line {
        std::size_t a, b;
        Vec2d start, dir;
    };
    std::vector<Line> lines;
    std::vector<Split> splits;
    std::vector<std::pair<double, std::uint32_t>> chain;
    // Each segment's box, widened far past the reach of a point that lies on it.
    struct Reach {
        double lo_x, hi_x, lo_y, hi_y;
    };
    std::vector<Reach> reach;
};

// Splits crossing segments at their crossings (added to the pool) and at pool points lying on
// them, then sorts the list and drops duplicates.
void resolve_crossings(PointPool& pool, const Lift& lift, Segments& segments,
                       CrossingScratch& scratch);
void resolve_crossings(PointPool& pool, const Lift& lift, Segments& segments);

// A point on a face boundary with its 3D point.
struct BoundaryPoint {
    Vec2d face;
    Vec3d point;
};

// A side face: the outline (counter-clockwise in face coordinates) with its 3D corners, the
// seams and boundary points on it; keeps the triangles inside `keep` whose 3D centroid is inside
// the host, wound against the triangulation and all with `normal`. False when the
// triangulation fails or needs extra points; nothing is appended then.
bool cap_cdt(const PrismFrame& frame, std::span<const BoundaryPoint> outline,
             std::span<const Seam> seams, std::span<const BoundaryPoint> boundary, Vec3d normal,
             const Ring& keep, const Lift& lift, const ParityIndex& host, std::vector<PTri>& out);

// A cap plane at level k: keeps the triangles in exactly one of the rings meeting there whose
// 3D centroid is inside the host; -w_axis where the slab below is the wider, +w_axis above.
bool cap_cdt_xor(const PrismFrame& frame, std::span<const BoundaryPoint> outline,
                 std::span<const Seam> seams, std::span<const BoundaryPoint> boundary,
                 std::size_t k, const ParityIndex& host, std::vector<PTri>& out);

} // namespace tessik::geometry::router::voids::prism_cut
