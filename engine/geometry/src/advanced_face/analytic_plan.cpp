/*
 * Turns analytic face plans into triangle lists and derives the angular range and segment counts
 * for the curved ones. Vertices are computed in double, shifted by the plan's offset and only then
 * narrowed to float. The curved patches are laid out row by row or ring by ring, and the index
 * code relies on exactly that order. The functions share no state; angular_range alone changes its
 * argument.
 */
#include "advanced_face/analytic_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/saturating.hpp"
#include "tessik/geometry/router/transforms.hpp"
#include "triangulation.hpp"

namespace tessik::geometry::advanced_face::analytic_plan {

namespace {

// The offset is subtracted in double, before narrowing. Near 500000 a float moves in steps of
// 0.03125, so 500000.123 with offset 500000 keeps its 0.123 only in this order.
void push_point(std::vector<float>& out, double x, double y, double z, const Offset3& offset) {
    out.push_back(static_cast<float>(x - offset[0]));
    out.push_back(static_cast<float>(y - offset[1]));
    out.push_back(static_cast<float>(z - offset[2]));
}

// Clamps instead of wrapping: a count of 2^32 becomes 4294967295, where a plain cast would give 0.
std::uint32_t to_u32(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xffffffffu));
}

// Segments as a count that cannot wrap: a grid this large is never asked for by real files, and
// the clamps of the callers keep the counts small.
std::size_t ceil_count(double value) {
    return static_cast<std::size_t>(math::ceil_to_u64(value));
}

// Two triangles per cell of a grid of `rows` + 1 rows of `stride` vertices.
void grid_triangles(std::uint32_t rows, std::uint32_t columns, std::uint32_t stride,
                    std::vector<std::uint32_t>& out) {
    // Widening rows first keeps the product out of 32-bit arithmetic.
    out.reserve(6 * std::size_t{rows} * columns);
    for (std::uint32_t i = 0; i < rows; ++i)
        for (std::uint32_t j = 0; j < columns; ++j) {
            // With stride 3, cell i = 1, j = 0 has a = 3 and gives (3, 4, 7) and (3, 7, 6), two
            // triangles sharing the diagonal 3 to 7.
            const std::uint32_t a = i * stride + j;
            out.insert(out.end(), {a, a + 1, a + stride + 1, a, a + stride + 1, a + stride});
        }
}

} // namespace

Result<FaceTriangles> PlanarPlan::evaluate() const {
    // Triangulating first means a failure returns before any vertex is built.
    auto triangles = triangulation::triangulate_planar_face(outer, holes);
    if (!triangles) return std::unexpected(Error::geometry(triangles.error().message()));
    FaceTriangles out;
    // Holes under three points are left out here and in the copy below. With 4 outer points and
    // holes of 2 and 3 points, the second hole must start at vertex 4, not 6.
    std::size_t vertices = outer.size();
    for (const auto& hole : holes)
        if (hole.size() >= 3) vertices += hole.size();
    out.positions.reserve(3 * vertices);
    for (const Vec3d& p : outer) push_point(out.positions, p.x, p.y, p.z, offset);
    // The triangulator numbers only the holes it keeps.
    for (const auto& hole : holes)
        if (hole.size() >= 3)
            for (const Vec3d& p : hole) push_point(out.positions, p.x, p.y, p.z, offset);
    out.indices = std::move(*triangles);
    return out;
}

FaceTriangles CylinderPlan::evaluate() const {
    const std::uint32_t n = angular_segments, m = axial_segments;
    FaceTriangles out;
    // No rows means an empty result, and it keeps the division by m below from seeing zero.
    if (m == 0) return out;
    // An exact comparison is enough because angular_range returns TWO_PI itself for a full turn.
    const bool full = arc_length >= TWO_PI;
    out.positions.reserve(3 * (std::size_t{m} + 1) * (std::size_t{n} + 1));
    for (std::uint32_t i = 0; i <= m; ++i) {
        // With z_min 2, z_extent 6 and m 3 the rows lie at 2, 4, 6 and 8.
        const double z = i * z_extent / m + z_min;
        for (std::uint32_t j = 0; j <= n; ++j) {
            // The closing column of a full turn is the first one again.
            const std::uint32_t k = full && j == n ? 0 : j;
            // n of 0 yields a single column at arc_start and no triangles.
            const double theta = n == 0 ? arc_start : k * arc_length / n + arc_start;
            const auto p = router::transforms::apply_point(
                placement, {radius * std::cos(theta), radius * std::sin(theta), z});
            push_point(out.positions, p[0], p[1], p[2], offset);
        }
    }
    // The stride is n + 1 because the closing column has vertices of its own even over a full
    // turn.
    grid_triangles(m, n, n + 1, out.indices);
    return out;
}

FaceTriangles RevolutionPlan::evaluate() const {
    FaceTriangles out;
    const std::size_t count = profile.size();
    if (count == 0) return out;
    const auto p = to_u32(count);
    const bool full = arc_length >= TWO_PI;
    out.positions.reserve(3 * count * (std::size_t{segments} + 1));
    for (std::uint32_t k = 0; k <= segments; ++k) {
        const std::uint32_t ring = full && k == segments ? 0 : k;
        const double step = segments == 0 ? 0.0 : ring * arc_length / segments;
        // The profile points already sit at profile_angle, so that angle is taken off: when
        // arc_start equals it, the first ring is the profile unrotated.
        const double theta = step + arc_start - profile_angle;
        const double c = std::cos(theta), s = std::sin(theta);
        for (const auto& [x, y, z] : profile) {
            // Only the u and v components turn; the one along d passes through unchanged.
            const double xr = x * c - y * s, yr = x * s + y * c;
            const Vec3d q = axis_origin + u * xr + v * yr + d * z;
            push_point(out.positions, q.x, q.y, q.z, offset);
        }
    }
    // A one-point profile keeps its vertices but spans no triangles.
    if (p >= 2) {
        out.indices.reserve(6 * std::size_t{segments} * (p - 1));
        for (std::uint32_t k = 0; k < segments; ++k)
            for (std::uint32_t j = 0; j + 1 < p; ++j) {
                // With p = 3, k = 1, j = 0 this gives (3, 6, 7) and (3, 7, 4). The first edge
                // steps in angle, as in the cylinder grid, where columns rather than rows are the
                // angular direction.
                const std::uint32_t c = k * p + j;
                out.indices.insert(out.indices.end(), {c, c + p, c + p + 1, c, c + p + 1, c + 1});
            }
    }
    return out;
}

double full_turn_angle(double y, double x) {
    // atan2 gives negative angles below the x axis; a full turn is added, so -π/2 becomes 3π/2.
    const double theta = std::atan2(y, x);
    return theta < 0.0 ? theta + TWO_PI : theta;
}

std::pair<double, double> angular_range(std::vector<double>& angles) {
    constexpr std::pair<double, double> FULL{0.0, TWO_PI};
    std::sort(angles.begin(), angles.end());
    // Distinct angles, compacted in place.
    std::size_t kept = 0;
    for (const double a : angles) {
        if (std::isnan(a)) continue;
        // The comparison is with the last angle kept, not the last one seen, so a run of close
        // angles cannot collapse entirely: 0, 0.8e-6 and 1.6e-6 keep the first and third.
        if (kept > 0 && a - angles[kept - 1] <= ANGLE_TOLERANCE) continue;
        angles[kept++] = a;
    }
    angles.resize(kept);
    if (kept < 2) return FULL;
    std::size_t widest = 0; // the gap after angles[widest]
    double largest = -1.0, next_largest = -1.0;
    for (std::size_t i = 0; i < kept; ++i) {
        const double gap =
            i + 1 < kept ? angles[i + 1] - angles[i] : angles[0] + TWO_PI - angles[kept - 1];
        // A gap equal to the largest fails this test and lands in next_largest, which is how even
        // spacing shows up below.
        if (gap > largest) {
            next_largest = largest;
            largest = gap;
            widest = i;
        } else if (gap > next_largest) {
            next_largest = gap;
        }
    }
    // No gap stands out from the sampling step of the others: the boundary goes all round.
    if (kept >= 3 && largest <= next_largest * (1.0 + ANGLE_TOLERANCE) + ANGLE_TOLERANCE)
        return FULL;
    // Angles 0.2 and 6.0 leave gaps of 5.8 and about 0.48. The arc starts at 6.0, after the wider
    // gap, and its end 0.2 is raised by a turn to about 6.48, giving length 0.48.
    const double start = angles[(widest + 1) % kept];
    double end = angles[widest];
    if (end < start) end += TWO_PI;
    const double length = end - start;
    if (length > TWO_PI - ANGLE_TOLERANCE || length < ANGLE_TOLERANCE) return FULL;
    return {start, length};
}

std::pair<std::uint32_t, std::uint32_t> cylinder_segments(double arc_length, double z_extent,
                                                          double radius,
                                                          tessellation::TessellationQuality q) {
    // An arc of 2.0 is 11.46 steps, so 12 segments; a height of 3 at radius 0.5 asks for 3 axial
    // ones, both before scale_segments applies.
    const std::size_t a = ceil_count(arc_length / ANGULAR_STEP);
    const std::size_t h = ceil_count(z_extent / (2.0 * radius));
    return {to_u32(tessellation::scale_segments(a, 6, 32, q)),
            to_u32(tessellation::scale_segments(h, 1, 8, q))};
}

std::uint32_t revolution_segments(double arc_length, tessellation::TessellationQuality q) {
    return to_u32(tessellation::scale_segments(ceil_count(arc_length / ANGULAR_STEP), 4, 48, q));
}

} // namespace tessik::geometry::advanced_face::analytic_plan
