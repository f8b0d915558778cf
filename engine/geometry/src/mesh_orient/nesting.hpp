// Decides which closed shells are cavities of an enclosing shell, and reverses the others that
// wind inward.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tessik::geometry::mesh_orient::nesting {

// One closed, orientable component: entries [start, end) of the closed-triangle list.
struct ClosedSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    double volume6 = 0.0; // six times its signed volume, as propagation wound it
    // The input orientation: +1 or -1 by the sign of volume6 (NaN +1) for a component that
    // came consistently wound; 0 for zero volume or when propagation reversed a triangle.
    std::int8_t sign = 0;
};

using Corners = std::array<std::array<double, 3>, 3>;

// (triangle number, reversed) -> its welded corners, 0 first, then 1, 2 (2, 1 when reversed).
using TriangleAccessor = std::function<Corners(std::size_t, bool)>;

// Above this much work the containment tests are abandoned for the per-shell rule.
inline constexpr std::uint64_t WORK_LIMIT = std::uint64_t{1} << 26;

// Toggles the flip flags of the triangles of every span that must be reversed.
void face_closed_components(std::span<const ClosedSpan> spans,
                            std::span<const std::size_t> closed_tris,
                            std::span<std::uint8_t> flips, const TriangleAccessor& triangle);

} // namespace tessik::geometry::mesh_orient::nesting
