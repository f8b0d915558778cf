// Checks on triangulated caps over flat coordinates (x0, y0, x1, y1, ...): whether a cap covers
// its rings exactly, whether its triangles survive rounding to f32, and ring containment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tessik::geometry::cap {

// A constrained triangulation of a point set: the points it triangulated and its triangles,
// three indices each.
struct PslgTriangulation {
    std::vector<std::array<double, 2>> points;
    std::vector<std::size_t> triangles;
};
using Segment = std::pair<std::size_t, std::size_t>;
using PslgTriangulator = std::optional<PslgTriangulation> (*)(
    std::span<const std::array<double, 2>> points, std::span<const Segment> segments);

// The constrained Delaunay triangulation that the recovery rebuilds caps with; nothing when it
// fails.
std::optional<PslgTriangulation> pslg_triangulation(std::span<const std::array<double, 2>> points,
                                                    std::span<const Segment> segments);

// Replacement triangles for an ear-clipping cap that both misses boundary triangles and flips in
// f32, or nothing to keep the input. The rebuild triangulates the rings and the ear-clipping
// triangles it can trust, and is taken only when it covers the profile exactly and survives f32.
std::optional<std::vector<std::size_t>>
recover_missing_boundaries(std::span<const double> coordinates,
                           std::span<const std::size_t> hole_starts,
                           std::span<const std::size_t> triangles);
// The same with the triangulator given.
std::optional<std::vector<std::size_t>> recover_missing_boundaries_with(
    std::span<const double> coordinates, std::span<const std::size_t> hole_starts,
    std::span<const std::size_t> triangles, PslgTriangulator triangulate);

// Whether the rings (point index lists) bound a simple domain: no two ring edges touch except
// neighbours at their shared end, and those do not fold back onto each other.
bool simple_domain(std::span<const std::vector<std::size_t>> rings,
                   std::span<const double> coordinates);

// Every triangle strictly counter-clockwise (exactly), every ring edge used once, every other
// edge once in each direction.
bool complete_cap(std::span<const std::size_t> triangles,
                  std::span<const std::vector<std::size_t>> rings,
                  std::span<const double> coordinates);

// 0: every triangle stays strictly counter-clockwise in f32; 1: some flip or collapse once
// rounded; 2: malformed (bad index, non-finite value, not counter-clockwise in f64).
std::uint8_t unrepresentable_face(std::span<const double> coordinates,
                                  std::span<const std::size_t> triangles);

// Even-odd containment of (x, y) in a ring of point indices, with exact orientation.
bool contains(std::span<const std::size_t> ring, std::span<const double> coordinates, double x,
              double y);

} // namespace tessik::geometry::cap
