// Polygonal bounded half-spaces: the boundary read from its curve, the prism that stands for the
// bounded half-space within the host's reach, and the tests the boolean machine runs around it.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "math/geom2d.hpp"
#include "mesh_check/volume.hpp"
#include "processors/boolean.hpp"
#include "profile_generic.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/profile.hpp"

namespace tessik::geometry::processors {

namespace {

using V = core::IfcType::Variant;

Error fail(std::string message) {
    return Error::geometry(std::move(message));
}

Point3 add(const Point3& a, const Point3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Point3 sub(const Point3& a, const Point3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Point3 scale(const Point3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
double dot3(const Point3& a, const Point3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// The vector must have a nonzero length; there is no fallback for the division.
Point3 unit(const Point3& v) {
    const double len = std::sqrt(dot3(v, v));
    return {v[0] / len, v[1] / len, v[2] / len};
}

// Any two edges of the ring that share no vertex touch.
bool crosses_itself(std::span<const Vec2d> points) {
    // Repeated points are dropped first, including a last point equal to the first. In A, B, B, C
    // the edges AB and BC would otherwise sit two places apart, count as not neighbouring and be
    // reported as touching at B.
    std::vector<Vec2d> ring;
    ring.reserve(points.size());
    for (const Vec2d& p : points)
        if (ring.empty() || !(ring.back() == p)) ring.push_back(p);
    if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    const std::size_t n = ring.size();
    auto at = [&](std::size_t i) -> math::geom2d::Point2 { return {ring[i % n].x, ring[i % n].y}; };
    // Starting at i + 2 skips the next edge, which shares a vertex with edge i. A ring of four
    // compares only edges 0 with 2 and 1 with 3, and a triangle compares none.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 2; j < n; ++j) {
            // Edges i and j share a vertex when j + 1 wraps onto i.
            if ((j + 1) % n == i) continue;
            if (math::geom2d::segments_intersect(at(i), at(i + 1), at(j), at(j + 1))) return true;
        }
    return false;
}

// Axis-aligned box of the stored positions, all zero for an empty mesh.
std::pair<Point3, Point3> box_of(const Mesh& mesh) {
    if (mesh.positions.empty()) return {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    const auto [lo, hi] = mesh.bounds();
    return {{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}};
}

} // namespace

// There are three outcomes: an error when the curve cannot be read or its contour is refused, an
// empty optional when the vertex cap is exceeded, and otherwise an open contour whose last point
// does not repeat the first.
Result<std::optional<std::vector<Vec2d>>>
bounded_half_space_contour(router::processor::BooleanRecorder& recorder,
                           const core::DecodedEntity& entity, core::EntityDecoder& decoder,
                           tessellation::TessellationQuality quality) {
    auto curve = operand_refs::required_ref(entity, 3, decoder,
                                            "PolygonalBoundedHalfSpace missing PolygonalBoundary",
                                            "Failed to resolve PolygonalBoundary", false);
    if (!curve) return std::unexpected(std::move(curve.error()));
    ProfileProcessor reader;
    reader.reset(quality);
    auto points = reader.get_curve_points_with_depth(*curve, decoder, 0);
    if (!points) return std::unexpected(std::move(points.error()));
    std::vector<Vec2d> boundary;
    boundary.reserve(points->size());
    for (const Vec3d& p : *points) boundary.push_back({p.x, p.y});
    // The closing point is removed before any counting, so A, B, C, A becomes a triangle while A,
    // B, A is left with two points and is refused below.
    if (boundary.size() >= 2 && std::fabs(boundary.back().x - boundary.front().x) <= 1e-9 &&
        std::fabs(boundary.back().y - boundary.front().y) <= 1e-9)
        boundary.pop_back();
    // The cap comes ahead of the crossing test, which compares edges in pairs and so grows with
    // the square of the vertex count.
    if (boundary.size() > BOUNDARY_VERTEX_CAP) {
        // The cut is dropped, so the record names an operand that could not be used.
        recorder.record_failure(
            BoolOp::DIFFERENCE,
            BoolFailureReason::unsupported_operand(fmt::format(
                "IfcPolygonalBoundedHalfSpace boundary has {} vertices, over the {} cap; host "
                "left uncut",
                boundary.size(), BOUNDARY_VERTEX_CAP)));
        return std::optional<std::vector<Vec2d>>();
    }
    if (boundary.size() < 3)
        return std::unexpected(fail("PolygonalBoundary must contain at least 3 distinct points"));
    if (curve->ifc_type.variant() != V::IfcPolyline && crosses_itself(boundary))
        return std::unexpected(fail("PolygonalBoundary crosses itself"));
    return std::optional<std::vector<Vec2d>>(std::move(boundary));
}

Result<std::optional<BoundedPrismPlan>>
BoundedPrismPlan::lower(router::processor::BooleanRecorder& recorder,
                        const core::DecodedEntity& entity, core::EntityDecoder& decoder,
                        tessellation::TessellationQuality quality) {
    auto position =
        operand_refs::required_ref(entity, 2, decoder, "PolygonalBoundedHalfSpace missing Position",
                                   "Failed to resolve bounded half-space Position", false);
    if (!position) return std::unexpected(std::move(position.error()));
    auto matrix = operand_refs::placement_matrix(*position, decoder);
    if (!matrix) return std::unexpected(std::move(matrix.error()));
    auto boundary = bounded_half_space_contour(recorder, entity, decoder, quality);
    if (!boundary) return std::unexpected(std::move(boundary.error()));
    // An empty optional passes the cap case on as it is; the record has already been made.
    if (!*boundary) return std::optional<BoundedPrismPlan>();
    const placement::Matrix& m = *matrix;
    BoundedPrismPlan plan;
    plan.boundary = std::move(**boundary);
    // Column 3 of the placement holds the origin and columns 0 to 2 the axes. Normalising the axes
    // keeps any scale in the matrix from stretching the boundary coordinates.
    plan.origin = {m.at(0, 3), m.at(1, 3), m.at(2, 3)};
    plan.x = unit({m.at(0, 0), m.at(1, 0), m.at(2, 0)});
    plan.y = unit({m.at(0, 1), m.at(1, 1), m.at(2, 1)});
    plan.z = unit({m.at(0, 2), m.at(1, 2), m.at(2, 2)});
    return std::optional<BoundedPrismPlan>(std::move(plan));
}

// The boundary is slid along z onto the base plane to form one ring, and that ring is shifted
// along `d` to form the other. Both are then turned to wind counter-clockwise about `d`, the order
// the mesh builder needs for outward faces.
Result<Mesh> BoundedPrismPlan::build_mesh(const Mesh& host, const HalfSpacePlan& base) const {
    const Point3& n = base.normal;
    // `m` points into the side the prism fills, and `d` is whichever direction of z leans that
    // way. With normal and z both (0, 0, 1) and agreement true, `m` is (0, 0, -1) and the prism
    // runs downwards.
    const Point3 m = unit(base.agreement ? scale(n, -1.0) : n);
    const Point3 d = dot3(m, z) >= 0.0 ? z : scale(z, -1.0);

    std::vector<Point3> base_ring;
    base_ring.reserve(boundary.size());
    const double nz = dot3(n, z);
    for (const Vec2d& b : boundary) {
        Point3 p = add(origin, add(scale(x, b.x), scale(y, b.y)));
        // Moving by this amount along z puts the corner on the plane: for (2, 3, 0), a plane
        // through (0, 0, 5) and normal and z of (0, 0, 1), the step is 5 / 1 and the corner lands
        // at (2, 3, 5). A plane nearly parallel to z has no usable crossing, so the corner then
        // stays where the placement put it.
        if (std::fabs(nz) > 1e-9) p = add(p, scale(z, dot3(sub(base.point, p), n) / nz));
        base_ring.push_back(p);
    }

    const auto [lo, hi] = box_of(host);
    const double g = std::hypot(std::hypot(hi[0] - lo[0], hi[1] - lo[1]), hi[2] - lo[2]);
    Point3 c{0.0, 0.0, 0.0};
    for (const Point3& p : base_ring) c = add(c, p);
    c = scale(c, 1.0 / static_cast<double>(base_ring.size()));
    double reach = 0.0;
    // The three bits of `k` pick low or high on each axis, so k = 5 is high x, low y, high z.
    // `reach` is the farthest corner along `d` from the ring's mean point, and corners behind that
    // point leave it at 0.
    for (int k = 0; k < 8; ++k) {
        const Point3 corner = {(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1],
                               (k & 4) ? hi[2] : lo[2]};
        reach = std::max(reach, dot3(sub(corner, c), d));
    }
    // A host box of 3 by 4 by 12 has a diagonal of 13, so a reach of 6 gives a depth of 14 and a
    // reach of 20 gives 21. The added 1 keeps the prism from being flat even when the host is
    // empty.
    const double depth = std::max(reach, g) + 1.0;

    std::vector<Point3> top_ring;
    top_ring.reserve(base_ring.size());
    for (const Point3& p : base_ring) top_ring.push_back(add(p, scale(d, depth)));

    // Summing over every edge gives a normal that also holds for concave rings and collinear
    // corners, where three chosen points could mislead. A counter-clockwise unit square at z = 0
    // sums to (0, 0, 2).
    Point3 newell{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < base_ring.size(); ++i) {
        const Point3& a = base_ring[i];
        const Point3& b = base_ring[(i + 1) % base_ring.size()];
        newell[0] += (a[1] - b[1]) * (a[2] + b[2]);
        newell[1] += (a[2] - b[2]) * (a[0] + b[0]);
        newell[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    const double len = std::sqrt(dot3(newell, newell));
    const Point3 N = len > 1e-12 ? scale(newell, 1.0 / len) : Point3{1.0, 0.0, 0.0};
    std::vector<Vec2d> ring2d = boundary;
    // All three rings are reversed together because the mesh builder pairs them by index.
    if (dot3(N, d) < 0.0) {
        std::reverse(base_ring.begin(), base_ring.end());
        std::reverse(top_ring.begin(), top_ring.end());
        std::reverse(ring2d.begin(), ring2d.end());
    }
    return bounded_prism_mesh::build_tilted_prism_mesh(ring2d, base_ring, top_ring);
}

bool RemovalBound::allows(const Mesh& result) const {
    if (!valid) return false;
    // The absolute value makes the winding of the result irrelevant. With a host volume of 10 and
    // a limit of 3, a result of 8 passes, 6 removes too much, and 11 is refused because a cut
    // cannot add volume. Values that are not finite are refused too.
    const double removed = host_volume - std::fabs(mesh_check::volume::signed_volume_about(
                                             result, {centre[0], centre[1], centre[2]}));
    return std::isfinite(limit) && std::isfinite(removed) && removed >= 0.0 && removed <= limit;
}

} // namespace tessik::geometry::processors

namespace tessik::geometry::bounded_prism_mesh {

using processors::Point3;

// One triangulation of the flat contour serves both caps, and two triangles per contour edge join
// them. Entry i of `boundary`, `base` and `top` must be the same corner.
Result<Mesh> build_tilted_prism_mesh(std::span<const Vec2d> boundary, std::span<const Point3> base,
                                     std::span<const Point3> top) {
    if (base.size() != boundary.size() || top.size() != boundary.size())
        return std::unexpected(
            Error::geometry("Polygonal bounded half-space cap arrays must match contour length"));
    auto tri = profile_generic::triangulate_rings(boundary, {});
    if (!tri) return std::unexpected(std::move(tri.error()));

    // The triangulation has its own point list, so each of its points is matched to the closest
    // contour corner, the lower index winning a tie. The caps then use exactly the ring positions
    // the sides use.
    std::vector<std::size_t> nearest(tri->points.size(), 0);
    for (std::size_t i = 0; i < tri->points.size(); ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t b = 0; b < boundary.size(); ++b) {
            const double dx = tri->points[i].x - boundary[b].x;
            const double dy = tri->points[i].y - boundary[b].y;
            const double d2 = dx * dx + dy * dy;
            if (d2 < best) {
                best = d2;
                nearest[i] = b;
            }
        }
    }
    // This is twice the signed area, of which only the sign matters: positive for a
    // counter-clockwise contour.
    double area = 0.0;
    for (std::size_t i = 0; i < boundary.size(); ++i) {
        const Vec2d& a = boundary[i];
        const Vec2d& b = boundary[(i + 1) % boundary.size()];
        area += a.x * b.y - b.x * a.y;
    }
    bool reversed = false;
    for (std::size_t t = 0; t + 2 < tri->indices.size(); t += 3) {
        const auto& a = tri->points[tri->indices[t]];
        const auto& b = tri->points[tri->indices[t + 1]];
        const auto& c = tri->points[tri->indices[t + 2]];
        const double z = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        // Triangles without area have no winding to compare. The first one that has area decides
        // for the whole triangulation; a clockwise contour with a positive triangle sets
        // `reversed`.
        if (z == 0.0) continue;
        reversed = (z > 0.0) != (area > 0.0);
        break;
    }

    std::vector<std::array<Point3, 3>> triangles;
    triangles.reserve(2 * tri->indices.size() / 3 + 2 * boundary.size());
    for (std::size_t t = 0; t + 2 < tri->indices.size(); t += 3) {
        std::size_t a = nearest[tri->indices[t]];
        const std::size_t b = nearest[tri->indices[t + 1]];
        std::size_t c = nearest[tri->indices[t + 2]];
        if (reversed) std::swap(a, c);
        // The base cap lists its corners backwards so that it faces away from the top cap.
        triangles.push_back({base[c], base[b], base[a]});
        triangles.push_back({top[a], top[b], top[c]});
    }
    for (std::size_t i = 0; i < boundary.size(); ++i) {
        const std::size_t j = (i + 1) % boundary.size();
        triangles.push_back({base[i], base[j], top[j]});
        triangles.push_back({base[i], top[j], top[i]});
    }

    // Vertices are not shared between triangles, so each face keeps its own flat normal. A square
    // prism has 12 triangles and therefore 36 vertices.
    Mesh mesh = Mesh::with_capacity(3 * triangles.size(), 3 * triangles.size());
    std::vector<Point3> normals(3 * triangles.size(), Point3{0.0, 0.0, 0.0});
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const auto& [p, q, r] = triangles[t];
        const Point3 e1 = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        const Point3 e2 = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        const Point3 face = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        for (int k = 0; k < 3; ++k) normals[3 * t + k] = face;
    }
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            Point3 nrm = normals[3 * t + k];
            const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
            // The cross product's length is twice the triangle's area. A sliver at or below the
            // threshold gets a fixed normal instead of a division by almost zero.
            nrm = len > 1e-6 ? Point3{nrm[0] / len, nrm[1] / len, nrm[2] / len}
                             : Point3{0.0, 0.0, 1.0};
            mesh.add_vertex(triangles[t][k], nrm);
            mesh.indices.push_back(static_cast<std::uint32_t>(3 * t + k));
        }
    return mesh;
}

} // namespace tessik::geometry::bounded_prism_mesh

namespace tessik::geometry::polygonal_prism {

using processors::Point3;

bool host_stays_on_kept_side(const Mesh& host, const Point3& point, const Point3& normal,
                             bool agreement) {
    const double len =
        std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    // Without a usable normal or any vertices nothing can be shown, so the answer is false.
    if (len <= 1e-12 || host.positions.empty()) return false;
    // One factor both normalises and orients the normal towards the removed side: (0, 0, 2) with
    // agreement true gives s = -0.5 and n = (0, 0, -1).
    const double s = agreement ? -1.0 / len : 1.0 / len;
    const Point3 n = {normal[0] * s, normal[1] * s, normal[2] * s};
    const auto [lo, hi] = host.bounds();
    const double g = std::hypot(
        std::hypot(static_cast<double>(hi[0]) - lo[0], static_cast<double>(hi[1]) - lo[1]),
        static_cast<double>(hi[2]) - lo[2]);
    // The allowance grows with the host, 5e-5 for a diagonal of 50, and does not drop below 1e-6.
    const double tolerance = std::max(g, 1.0) * 1e-6;
    for (std::size_t v = 0; v < host.vertex_count(); ++v) {
        const double d = (host.positions[3 * v] - point[0]) * n[0] +
                         (host.positions[3 * v + 1] - point[1]) * n[1] +
                         (host.positions[3 * v + 2] - point[2]) * n[2];
        // Testing vertices is enough, since a flat triangle reaches farthest at a corner. The
        // negated comparison also returns false when the distance is NaN.
        if (!(d <= tolerance)) return false;
    }
    return true;
}

} // namespace tessik::geometry::polygonal_prism
