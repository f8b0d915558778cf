/*
 * Turns clicks into kept drawings by a small state machine over `points`, `plane_normal`,
 * `first_edge` and `bolt_centers`, whose contents tell a first pick from a later one. A click that
 * completes a measurement builds a Drawing, appends it to `drawings` and, except for the face
 * kind, resets the pending picks. Distance alone has no last click: its polyline grows until
 * `keep_distance` stores it. Two, three-point and polyline figures come from `preview`, so what is
 * kept matches what was shown. The box routines bypass the picks and only append to `drawings`.
 */
#include "viewer/native_measure/measure.hpp"
#include "viewer/native_measure/vec.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace quovix::native_measure {
namespace {

using namespace vec;

constexpr int CIRCLE_SEGMENTS = 64;

bool finite(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The circle through three points and its radius dimension; nothing for collinear points.
void circle(Drawing& drawing, const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    const Vec3 a = p1 - p0;
    const Vec3 b = p2 - p0;
    const Vec3 n = cross(a, b);
    const float n2 = length2(n);
    // n2 is |a|^2 |b|^2 sin^2 of the angle at p0, so the test is relative: it refuses angles below
    // about 1e-6 rad whatever the size of the circle.
    if (n2 == 0.0f || 1e-12f * length2(a) * length2(b) > n2) return;
    // Circumcentre in the plane of the points. With a = (2,0,0) and b = (0,2,0), n = (0,0,4) and
    // n2 = 16, the sum is (32,32,0), and 1/32 of it gives p0 + (1,1,0).
    const Vec3 c =
        p0 + (cross(b, n) * length2(a) + cross(n, a) * length2(b)) * (1.0f / (2.0f * n2));
    const float r = length(c - p0);
    if (!finite(c) || !std::isfinite(r)) return;
    const Vec3 u = (p0 - c) * (1.0f / r);
    // u and w are perpendicular unit vectors in the circle's plane, so the walk below starts at p0
    // and comes back to it at k = 64.
    const Vec3 w = cross(n * (1.0f / std::sqrt(n2)), u);
    const auto on_circle = [&](int k) {
        const float t = float(k) * 2.0f * std::numbers::pi_v<float> / CIRCLE_SEGMENTS;
        return c + (u * std::cos(t) + w * std::sin(t)) * r;
    };
    for (int k = 0; k < CIRCLE_SEGMENTS; ++k)
        drawing.lines.push_back({on_circle(k), on_circle(k + 1)});
    drawing.dimension(c, p0, "R ");
}

} // namespace

void State::reset() {
    points.clear();
    bolt_centers.clear();
    plane_normal.reset();
    first_edge.reset();
}

void State::clear() {
    reset();
    drawings.clear();
}

void State::keep_distance() {
    // The pending points stay, so the caller must reset afterwards or a second call keeps the same
    // polyline twice.
    if (kind.value == Kind::distance && points.size() >= 2)
        drawings.push_back(preview(std::nullopt));
}

bool State::click(const Vec3& point, const Vec3& normal, const std::optional<MeasureEdge>& edge,
                  std::span<const Triangle> triangles) {
    switch (kind.value) {
    case Kind::distance:
    case Kind::xyz:
    case Kind::angle:
    case Kind::radius: {
        points.push_back(point);
        // Zero marks the open-ended kind; xyz completes at the second point, angle and radius at
        // the third.
        const std::size_t needed = kind.value == Kind::distance ? 0
                                   : kind.value == Kind::xyz    ? 2
                                                                : 3;
        if (needed == 0 || points.size() < needed) return true;
        Drawing done = preview(std::nullopt);
        // No label means the picks were degenerate, such as coincident or collinear points. Only
        // the last point is taken back, so the user can pick another one.
        if (done.labels.empty()) {
            points.pop_back();
            return false;
        }
        drawings.push_back(std::move(done));
        reset();
        return true;
    }
    case Kind::plane: {
        if (length2(normal) < 0.5f) return false;
        if (points.empty() || !plane_normal) {
            points.push_back(point);
            plane_normal = normal;
            return true;
        }
        const Vec3 m = *plane_normal;
        const Vec3 p0 = points.front();
        // Faces must be parallel within about 2.6 degrees; the absolute value also admits faces
        // that look in opposite directions.
        if (std::abs(dot(normal, m)) < 0.999f) return false;
        Drawing done;
        // Only the offset along the first normal counts. With p0 at the origin, m = (0,0,1) and a
        // click at (3,4,0.2), the label reads 200 mm, not the slant distance.
        done.dimension(p0, p0 + m * dot(point - p0, m), "");
        drawings.push_back(std::move(done));
        reset();
        return true;
    }
    case Kind::bolt: {
        // The first click picks the fastener element and yields the centres; the second picks the
        // plate, whose triangles and normal place the dimensions.
        if (bolt_centers.empty()) {
            bolt_centers = component_centers(triangles);
            return !bolt_centers.empty();
        }
        if (length2(normal) < 0.5f) return false;
        drawings.push_back(bolt_dimensions(bolt_centers, point, normal, triangles));
        reset();
        return true;
    }
    case Kind::face: {
        const auto corners = face_perimeter(triangles, point, normal);
        if (!corners) return false;
        Drawing done;
        // The modulo joins the last corner to the first. Pending state is untouched, so no reset
        // is needed.
        for (std::size_t i = 0; i < corners->size(); ++i)
            done.dimension((*corners)[i], (*corners)[(i + 1) % corners->size()], "");
        drawings.push_back(std::move(done));
        return true;
    }
    case Kind::axis:
    case Kind::project: {
        if (points.empty()) {
            points.push_back(point);
            return true;
        }
        const Vec3 p0 = points.front();
        if (!edge) return false;
        Vec3 a = edge->a;
        Vec3 b = edge->b;
        if (kind.value == Kind::axis) {
            // In plan: the edge is taken at the height of the first point.
            a[2] = p0[2];
            b[2] = p0[2];
        }
        const Vec3 d = b - a;
        const float d2 = length2(d);
        // Besides a zero-length edge this refuses a vertical one in the axis kind, since
        // flattening it leaves a single point.
        if (d2 < 1e-12f) return false;
        // Foot of the perpendicular on the infinite line, so it may lie beyond the edge's ends.
        // For p0 = (0,0,3) and an edge flattened to (1,-1,3)-(1,1,3), the factor is 2/4 and the
        // foot (1,0,3).
        const Vec3 foot = a + d * (dot(p0 - a, d) / d2);
        Drawing done;
        done.dimension(p0, foot, "");
        done.lines.push_back({a, b});
        drawings.push_back(std::move(done));
        reset();
        return true;
    }
    case Kind::angle2: {
        if (!edge) return false;
        if (!first_edge) {
            first_edge = edge;
            return true;
        }
        const MeasureEdge first = *first_edge;
        Drawing done;
        // The second edge's direction is carried to the start of the first, so edges that never
        // meet can still be measured.
        done.angle(first.b, first.a, first.a + (edge->b - edge->a));
        done.lines.push_back({edge->a, edge->b});
        drawings.push_back(std::move(done));
        reset();
        return true;
    }
    }
    return false;
}

Drawing State::preview(const std::optional<Vec3>& cursor) const {
    // Works on a copy, so the cursor never enters the pending measurement.
    std::vector<Vec3> p = points;
    if (cursor) p.push_back(*cursor);
    Drawing drawing;
    switch (kind.value) {
    case Kind::distance:
        for (std::size_t i = 0; i + 1 < p.size(); ++i) drawing.dimension(p[i], p[i + 1], "");
        break;
    case Kind::xyz:
        if (p.size() >= 2) {
            // The legs run along X, then Y, then Z. From (1,2,3) to (4,6,3) they measure 3000 and
            // 4000 mm, the Z leg vanishes because c2 equals p[1], and the diagonal reads 5000 mm.
            const Vec3 c1{p[1][0], p[0][1], p[0][2]};
            const Vec3 c2{p[1][0], p[1][1], p[0][2]};
            drawing.dimension(p[0], c1, "\u0394X ");
            drawing.dimension(c1, c2, "\u0394Y ");
            drawing.dimension(c2, p[1], "\u0394Z ");
            drawing.dimension(p[0], p[1], "");
        }
        break;
    case Kind::angle:
        if (p.size() >= 3) drawing.angle(p[0], p[1], p[2]);
        break;
    case Kind::radius:
        if (p.size() >= 3) circle(drawing, p[0], p[1], p[2]);
        break;
    default:
        break;
    }
    if (first_edge) drawing.lines.push_back({first_edge->a, first_edge->b});
    return drawing;
}

void State::dimensions_in_frame(const Vec3& min, const Vec3& max, const std::array<Vec3, 3>& axes) {
    std::array<Vec3, 8> corner{};
    // Bits 0, 1 and 2 of the index choose max over min on the three axes, so corner 5 is max, min,
    // max. Edges join indices that differ in one bit.
    for (int i = 0; i < 8; ++i)
        corner[i] = axes[0] * ((i & 1) ? max[0] : min[0]) + axes[1] * ((i & 2) ? max[1] : min[1]) +
                    axes[2] * ((i & 4) ? max[2] : min[2]);
    constexpr int EDGES[12][2] = {{0, 1}, {0, 2}, {0, 4}, {1, 3}, {1, 5}, {2, 3},
                                  {2, 6}, {3, 7}, {4, 5}, {4, 6}, {5, 7}, {6, 7}};
    Drawing drawing;
    for (const auto& [a, b] : EDGES) drawing.lines.push_back({corner[a], corner[b]});
    drawing.dimension(corner[0], corner[1], "X ");
    drawing.dimension(corner[0], corner[2], "Y ");
    drawing.dimension(corner[0], corner[4], "Z ");
    const float volume = (max[0] - min[0]) * (max[1] - min[1]) * (max[2] - min[2]);
    char text[64];
    std::snprintf(text, sizeof text, "V %.6f m\u00B3", double(volume));
    // Corners 0 and 7 are opposite, so their midpoint is the box centre.
    drawing.labels.push_back({(corner[0] + corner[7]) * 0.5f, text});
    drawings.push_back(std::move(drawing));
}

bool State::oriented_dimensions(std::span<const Triangle> triangles) {
    if (triangles.empty()) return false;
    const Triangle* largest = &triangles.front();
    // Starting below zero lets a triangle of zero area qualify. Its normal then becomes zero,
    // `face_perimeter` finds nothing and the call returns false.
    float largest2 = -1.0f;
    for (const Triangle& t : triangles) {
        const float a2 = length2(cross(t[1] - t[0], t[2] - t[0]));
        if (a2 >= largest2) {
            largest2 = a2;
            largest = &t;
        }
    }
    const Triangle& t = *largest;
    const Vec3 n = unit(cross(t[1] - t[0], t[2] - t[0]));
    const auto corners = face_perimeter(triangles, t[0], n);
    if (!corners) return false;
    Vec3 side{};
    float side2 = -1.0f;
    for (std::size_t i = 0; i < corners->size(); ++i) {
        const Vec3 s = (*corners)[(i + 1) % corners->size()] - (*corners)[i];
        if (length2(s) >= side2) {
            side2 = length2(s);
            side = s;
        }
    }
    const Vec3 x = unit(side);
    // Crossing n with x makes the frame right-handed; `dimensions_in_frame` relies on its axes
    // being orthonormal.
    const Vec3 y = unit(cross(n, x));
    const std::array<Vec3, 3> axes{x, y, n};
    constexpr float INF = std::numeric_limits<float>::infinity();
    Vec3 low{INF, INF, INF};
    Vec3 high{-INF, -INF, -INF};
    for (const Triangle& tri : triangles)
        for (const Vec3& v : tri)
            for (int a = 0; a < 3; ++a) {
                // The box is measured as projections on the axes from the scene origin, which is
                // how the corners are later rebuilt.
                const float s = dot(v, axes[a]);
                low[a] = std::min(low[a], s);
                high[a] = std::max(high[a], s);
            }
    dimensions_in_frame(low, high, axes);
    return true;
}

} // namespace quovix::native_measure
