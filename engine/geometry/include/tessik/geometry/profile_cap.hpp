// Checks on triangulated caps over flat coordinates (x0, y0, x1, y1, ...): whether a cap covers
// its rings exactly, whether its triangles survive rounding to f32, and ring containment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessik::geometry::cap {

// Replacement triangles for an ear-clipping cap that both misses boundary triangles and flips in
// f32, or nothing to keep the input.
std::optional<std::vector<std::size_t>>
recover_missing_boundaries(std::span<const double> coordinates,
                           std::span<const std::size_t> hole_starts,
                           std::span<const std::size_t> triangles);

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
