// Planar faces given in 3D: normal, projection into the face's plane, quad split, ear clipping
// in a coordinate plane, and the judges of a triangulation.
#include "triangulation.hpp"

#include "triangulation/ear_clip.hpp"

#include <cmath>
#include <fmt/format.h>

namespace tessik::geometry::triangulation {

namespace {

// This is an absolute bound on the length of an unnormalised cross product, so it depends on the
// face's size: a right triangle with legs of 1e-6 gives 1e-12 and is treated as having no normal.
constexpr double NORMAL_TOLERANCE = 1e-10;
// This one is relative to the face's own doubled area, so the verdict on a triangle does not
// change when the whole face is scaled.
constexpr double ZERO_AREA_FRACTION = 1e-9;

// Whether the points take fewer than three distinct positions.
bool fewer_than_three_distinct(std::span<const Vec3d> p) {
    const auto same = [](const Vec3d& a, const Vec3d& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    };
    // Index 0 is the reference point and can never be the second distinct one, so 0 serves as
    // "none found yet". Positions are compared exactly, without a tolerance.
    std::size_t second = 0;
    for (std::size_t j = 1; j < p.size(); ++j) {
        if (same(p[j], p[0])) continue;
        if (second == 0) {
            second = j;
            continue;
        }
        if (!same(p[j], p[second])) return false;
    }
    return true;
}

// Returns the unit vector, or nothing when c is too short to give a direction; a NaN length also
// fails the comparison and gives nothing.
std::optional<Vec3d> accepted(Vec3d c) {
    const double len = length(c);
    if (len > NORMAL_TOLERANCE) return c * (1.0 / len);
    return std::nullopt;
}

// Sums over all edges, so no single collinear or reflex corner decides the direction. The length
// is twice the enclosed area: the counter-clockwise unit square in the xy plane gives (0, 0, 2).
Vec3d newell(std::span<const Vec3d> p) {
    Vec3d s;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const Vec3d a = p[i], b = p[(i + 1) % p.size()];
        s.x += (a.y - b.y) * (a.z + b.z);
        s.y += (a.z - b.z) * (a.x + b.x);
        s.z += (a.x - b.x) * (a.y + b.y);
    }
    return s;
}

constexpr Vec3d FALLBACK_NORMAL{0.0, 0.0, 1.0};

// A zero vector stays zero instead of turning into NaN.
Vec3d normalise(Vec3d v) {
    const double len = length(v);
    return len > 0.0 ? v * (1.0 / len) : v;
}

// For a closed ring the terms that depend on the distance to the origin cancel, leaving twice the
// area of the face, or zero if the points are collinear.
double twice_vector_area_length(std::span<const Vec3d> p) {
    Vec3d a;
    for (std::size_t i = 0; i < p.size(); ++i) a = a + cross(p[i], p[(i + 1) % p.size()]);
    return length(a);
}

// The first non-finite coordinate of the face's points that take part in its triangles.
std::optional<std::string> non_finite_point(std::span<const Vec3d> outer,
                                            std::span<const std::vector<Vec3d>> holes) {
    auto bad = [](Vec3d p) {
        return !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z);
    };
    for (std::size_t i = 0; i < outer.size(); ++i)
        if (bad(outer[i]))
            return fmt::format(
                "non-finite coordinate in planar face: outer point {} is ({}, {}, {})", i,
                outer[i].x, outer[i].y, outer[i].z);
    for (std::size_t h = 0; h < holes.size(); ++h) {
        // Holes this short are passed over, but h still counts them, so the number in the message
        // is the position in the caller's list.
        if (holes[h].size() < 3) continue;
        for (std::size_t i = 0; i < holes[h].size(); ++i)
            if (bad(holes[h][i]))
                return fmt::format(
                    "non-finite coordinate in planar face: hole {} point {} is ({}, {}, {})", h, i,
                    holes[h][i].x, holes[h][i].y, holes[h][i].z);
    }
    return std::nullopt;
}

} // namespace

Vec3d calculate_polygon_normal(std::span<const Vec3d> p) {
    const std::size_t n = p.size();
    if (n < 3) return FALLBACK_NORMAL;
    const Vec3d c1 = cross(p[1] - p[0], p[2] - p[0]);
    if (n == 3) return accepted(c1).value_or(FALLBACK_NORMAL);
    if (n == 4) {
        // Compares the normals of the two halves along the diagonal from p0 to p2. A negative d
        // means they face opposite ways, so c1 may point backwards: for (0, 0), (2, 1), (4, 0),
        // (2, 4) the halves give -4 and 16, and the Newell sum gives the right sign, +12.
        const double d = dot(c1, cross(p[3] - p[2], p[0] - p[3]));
        if (length(c1) > NORMAL_TOLERANCE && !(d < 0.0)) return c1 * (1.0 / length(c1));
        if (d < 0.0) return accepted(newell(p)).value_or(FALLBACK_NORMAL);
        // Points 0, 1 and 2 are nearly collinear here, so the other half supplies the normal.
        return accepted(cross(p[2] - p[0], p[3] - p[0])).value_or(FALLBACK_NORMAL);
    }
    return accepted(newell(p)).value_or(FALLBACK_NORMAL);
}

Projection project_to_2d(std::span<const Vec3d> points, Vec3d n) {
    Projection out{};
    if (points.empty()) return out;
    // The axis with the smallest component of n is the farthest from parallel to it, which keeps
    // the cross product below well away from zero.
    const double ax = std::abs(n.x), ay = std::abs(n.y), az = std::abs(n.z);
    Vec3d reference;
    if (ax <= ay && ax <= az)
        reference = {1.0, 0.0, 0.0};
    else if (ay <= az)
        reference = {0.0, 1.0, 0.0};
    else
        reference = {0.0, 0.0, 1.0};
    out.u = normalise(cross(n, reference));
    // With v = n x u, the vectors u, v, n are right-handed, so a ring that is counter-clockwise
    // about n stays so in 2D. For n = (0, 0, 1), u is (0, 1, 0) and v is (-1, 0, 0). Swapping the
    // operands would mirror the face.
    out.v = normalise(cross(n, out.u));
    out.origin = points[0];
    out.points = project_into(points, out);
    return out;
}

// Any offset along the normal is dropped. Outer ring and holes must go through the same origin and
// axes, or their 2D positions would not match.
std::vector<Vec2d> project_to_2d_with_basis(std::span<const Vec3d> points, Vec3d origin, Vec3d u,
                                            Vec3d v) {
    std::vector<Vec2d> out;
    out.reserve(points.size());
    for (const Vec3d p : points) {
        const Vec3d d = p - origin;
        out.push_back({dot(d, u), dot(d, v)});
    }
    return out;
}

std::vector<Vec2d> project_into(std::span<const Vec3d> points, const Projection& frame) {
    return project_to_2d_with_basis(points, frame.origin, frame.u, frame.v);
}

std::array<std::uint32_t, 6> quad_split_3d(Vec3d p0, Vec3d p1, Vec3d p2, Vec3d p3) {
    // A negative product means that the diagonal from 0 to 2 folds the quad over a reflex corner
    // at 1 or 3, so the cut runs from 1 to 3. For (0, 0), (2, 1), (4, 0), (2, 4) x is -4 * 16 =
    // -64, and both triangles of the other split have doubled area 6.
    const double x = dot(cross(p1 - p0, p2 - p1), cross(p3 - p2, p0 - p3));
    if (x >= 0.0) return {0, 1, 2, 0, 2, 3};
    return {1, 2, 3, 1, 3, 0};
}

// Clips in the coordinate plane that drops the largest component of n, which leaves the kept
// coordinates unrotated and free of projection rounding. Only the magnitudes of n matter; the
// winding comes from the ring itself.
Result<std::vector<std::size_t>> axis_earcut(std::span<const Vec3d> points, Vec3d n) {
    const double ax = std::abs(n.x), ay = std::abs(n.y), az = std::abs(n.z);
    // Which two coordinates are kept: (x, y), (y, z) or (x, z).
    auto kept = [&](Vec3d p) -> Vec2d {
        if (ax <= az && ay <= az) return {p.x, p.y};
        if (ay < ax) return {p.y, p.z};
        return {p.x, p.z};
    };
    std::vector<double> coords;
    coords.reserve(2 * points.size());
    double h = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Vec2d a = kept(points[i]), b = kept(points[(i + 1) % points.size()]);
        // Accumulates twice the signed area of the ring in the kept plane; only its sign is used.
        h += a.x * b.y - b.x * a.y;
        coords.push_back(a.x);
        coords.push_back(a.y);
    }
    auto tris = safe_earcut(coords, {}, 2);
    if (!tris) return std::unexpected(Error::triangulation_failed(std::move(tris.error())));
    // The swap relies on the clipper returning counter-clockwise triangles, and gives them back
    // the ring's own winding. For (0, 0), (0, 1), (1, 1), (1, 0) h is -2, so a triangle 0, 3, 1
    // becomes 0, 1, 3.
    if (h < 0.0)
        for (std::size_t t = 0; t + 2 < tris->size(); t += 3)
            std::swap((*tris)[t + 1], (*tris)[t + 2]);
    return std::move(*tris);
}

std::size_t zero_area_triangles(std::span<const Vec3d> points,
                                std::span<const std::size_t> indices) {
    if (indices.size() < 3) return 0;
    const double tol = twice_vector_area_length(points) * ZERO_AREA_FRACTION;
    std::size_t count = 0;
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::size_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= points.size() || b >= points.size() || c >= points.size()) continue;
        // The comparison includes equality so that a face without any area, where tol is 0, still
        // has its flat triangles counted.
        if (length(cross(points[b] - points[a], points[c] - points[a])) <= tol) ++count;
    }
    return count;
}

// Flags both ends of each ring edge that no triangle with area uses. If clipping leaves out a
// straight vertex 2, edges 1-2 and 2-3 are unused and corners 1, 2 and 3 are flagged. Rings under
// five points and rings that fail to clip get no flags.
std::vector<bool> corners_losing_an_edge(std::span<const Vec3d> points) {
    const std::size_t n = points.size();
    std::vector<bool> flags(n, false);
    if (n < 5) return flags;
    const auto tris = axis_earcut(points, calculate_polygon_normal(points));
    if (!tris) return flags;
    const double tol = twice_vector_area_length(points) * ZERO_AREA_FRACTION;
    // Entry k stands for the edge from k to k + 1, wrapping at the end: with n = 6, the pair (5,
    // 0) in either order marks entry 5. Diagonals mark nothing.
    std::vector<bool> used(n, false);
    auto mark = [&](std::size_t a, std::size_t b) {
        if ((a + 1) % n == b)
            used[a] = true;
        else if ((b + 1) % n == a)
            used[b] = true;
    };
    for (std::size_t t = 0; t + 2 < tris->size(); t += 3) {
        const std::size_t a = (*tris)[t], b = (*tris)[t + 1], c = (*tris)[t + 2];
        // Triangles without area are passed over, so an edge that only such a triangle covers
        // counts as lost.
        if (!(length(cross(points[b] - points[a], points[c] - points[a])) > tol)) continue;
        mark(a, b);
        mark(b, c);
        mark(c, a);
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (used[k]) continue;
        flags[k] = true;
        flags[(k + 1) % n] = true;
    }
    return flags;
}

Result<std::vector<std::uint32_t>>
triangulate_planar_face(std::span<const Vec3d> outer, std::span<const std::vector<Vec3d>> holes) {
    const std::size_t n = outer.size();
    if (n <= 2)
        return std::unexpected(
            Error::triangulation_failed("Need at least 3 points in a planar face"));
    auto holes_failed = [](const Error& inner) {
        return Error::triangulation_failed(
            fmt::format("planar face triangulation with holes failed: {}", inner.message()));
    };
    // A non-finite coordinate would end in triangles with non-finite vertices (the fan, the
    // shortcuts for triangles and quads), which is no triangulation.
    if (auto bad = non_finite_point(outer, holes)) {
        Error inner = Error::triangulation_failed(std::move(*bad));
        if (holes.empty()) return std::unexpected(std::move(inner));
        return std::unexpected(holes_failed(inner));
    }

    // Its fan would be triangles without area: the face is refused with the cause.
    const auto few_points = [] {
        return std::unexpected(Error::triangulation_failed(ear_clip::FEW_POINTS_TEXT));
    };
    if (fewer_than_three_distinct(outer)) return few_points();

    const Vec3d normal = calculate_polygon_normal(outer);
    const Projection frame = project_to_2d(outer, normal);

    Result<std::vector<std::size_t>> result = std::vector<std::size_t>{};
    // Rings of five or more points without holes are clipped in a coordinate plane; triangles,
    // quads and faces with holes go through the face's own frame.
    if (holes.empty() && n >= 5) {
        result = axis_earcut(outer, normal);
        if (result) {
            const std::size_t zero_a = zero_area_triangles(outer, *result);
            if (zero_a != 0) {
                auto projected = triangulate_polygon(frame.points);
                // The second result must be strictly better; on a tie or a failure the first one
                // stands.
                if (projected && zero_area_triangles(outer, *projected) < zero_a)
                    result = std::move(projected);
            }
        }
    } else {
        std::vector<std::vector<Vec2d>> projected_holes;
        projected_holes.reserve(holes.size());
        for (const auto& h : holes) projected_holes.push_back(project_into(h, frame));
        result = triangulate_polygon_with_holes(frame.points, projected_holes);
    }

    if (result) {
        std::vector<std::uint32_t> out;
        out.reserve(result->size());
        for (const std::size_t i : *result) out.push_back(static_cast<std::uint32_t>(i));
        return out;
    }
    // A fan over the outer ring would cover the holes, so a face with holes reports the failure
    // instead.
    if (!holes.empty()) return std::unexpected(holes_failed(result.error()));
    // Distinct in space but not in the plane the ring is clipped in: no fan has area either.
    if (result.error().message().ends_with(ear_clip::FEW_POINTS_TEXT)) return few_points();
    // Last resort for a ring without holes: n - 2 triangles around point 0, chosen without looking
    // at the shape. Five points give 0 1 2, 0 2 3 and 0 3 4.
    std::vector<std::uint32_t> fan;
    fan.reserve(3 * (n - 2));
    for (std::size_t j = 2; j < n; ++j)
        fan.insert(fan.end(),
                   {0u, static_cast<std::uint32_t>(j - 1), static_cast<std::uint32_t>(j)});
    return fan;
}

} // namespace tessik::geometry::triangulation
