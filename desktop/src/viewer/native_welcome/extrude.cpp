/*
 * Flattens glyph curves into polygons and raises the polygons into solids. `Outline` gathers the
 * contours; `extrude` unites them into shapes of an outer ring with holes, triangulates each
 * shape, and emits every flat triangle twice for the caps and every ring edge as two wall
 * triangles. Caps get their facing from a sign test on each triangle, walls from the direction of
 * the united rings.
 */
#include "viewer/native_welcome/extrude.hpp"

#include <algorithm>
#include <cstddef>

#include "tessik/geometry/polygon2d.hpp"

namespace quovix::native_welcome {

namespace {

namespace polygon2d = tessik::geometry::polygon2d;

// The trip through float gives flattened points the precision of the points passed in directly, so
// `close` can compare them exactly.
double f32(double value) {
    return double(float(value));
}

} // namespace

void Outline::move_to(float x, float y) {
    contours_.push_back(Contour{{double(x), double(y)}});
}

bool Outline::line_to(float x, float y) {
    if (contours_.empty()) return false;
    contours_.back().push_back({double(x), double(y)});
    return true;
}

bool Outline::quadratic_to(float cx, float cy, float x, float y) {
    if (contours_.empty()) return false;
    Contour& contour = contours_.back();
    // A copy, not a reference: the appends below may reallocate the contour.
    const Point p0 = contour.back();
    const Point c{double(cx), double(cy)}, p{double(x), double(y)};
    const unsigned n = std::max(segments_, MIN_QUADRATIC_SEGMENTS);
    // Starts at 1 because the curve's start is already in the contour. At j = n, t is exactly 1
    // and the point lands on the given end without rounding drift.
    for (unsigned j = 1; j <= n; ++j) {
        const double t = double(j) / double(n), u = 1.0 - t;
        // Bernstein weights, which sum to 1. From (0, 0) over control (1, 2) to (2, 0), t = 0.5
        // weighs 0.25, 0.5, 0.25 and gives (1, 1).
        const double a = u * u, b = 2.0 * u * t, d = t * t;
        contour.push_back({f32(a * p0.x + b * c.x + d * p.x), f32(a * p0.y + b * c.y + d * p.y)});
    }
    return true;
}

bool Outline::cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    if (contours_.empty()) return false;
    Contour& contour = contours_.back();
    const Point p0 = contour.back();
    const Point c1{double(c1x), double(c1y)}, c2{double(c2x), double(c2y)}, p{double(x), double(y)};
    const unsigned n = std::max(segments_, MIN_CUBIC_SEGMENTS);
    for (unsigned j = 1; j <= n; ++j) {
        const double t = double(j) / double(n), u = 1.0 - t;
        // The four cubic weights; at t = 0.5 they are 1/8, 3/8, 3/8 and 1/8.
        const double a = u * u * u, b = 3.0 * u * u * t, e = 3.0 * u * t * t, d = t * t * t;
        contour.push_back({f32(a * p0.x + b * c1.x + e * c2.x + d * p.x),
                           f32(a * p0.y + b * c1.y + e * c2.y + d * p.y)});
    }
    return true;
}

bool Outline::close() {
    if (contours_.empty()) return false;
    Contour& contour = contours_.back();
    // The size test keeps a contour of one point, whose first and last point are the same, from
    // being emptied. A repeated point left in would add an edge of no length.
    if (contour.size() >= 2 && contour.back() == contour.front()) contour.pop_back();
    return true;
}

bool extrude(std::span<const Contour> contours, const std::array<float, 3>& color,
             std::vector<Vertex>& out) {
    bool whole = true;
    std::vector<polygon2d::Ring> rings;
    rings.reserve(contours.size());
    for (const Contour& contour : contours) {
        polygon2d::Ring& ring = rings.emplace_back();
        ring.reserve(contour.size());
        for (const Point& p : contour) ring.push_back({p.x, p.y});
    }
    const std::array<float, 3> wall{color[0] * WALL_SHADE, color[1] * WALL_SHADE,
                                    color[2] * WALL_SHADE};
    const auto vertex = [](const tessik::geometry::Vec2d& p, float z,
                           const std::array<float, 3>& c) {
        return Vertex{{float(p.x), float(p.y), z}, c};
    };
    std::vector<double> coordinates;
    std::vector<std::size_t> hole_starts;
    // Working on the united rings, not the input contours, is what keeps overlapping strokes from
    // getting walls inside the solid.
    for (const polygon2d::Shape& shape : polygon2d::nonzero_union(rings)) {
        coordinates.clear();
        hole_starts.clear();
        std::vector<tessik::geometry::Vec2d> points;
        for (const polygon2d::Ring& ring : shape) {
            // The first ring is the outer one and each later ring a hole. Starts count points, not
            // coordinates: an outer ring of 4 points puts the first hole at 4.
            if (!points.empty()) hole_starts.push_back(points.size());
            for (const auto& p : ring) {
                // Both lists grow in step, so an index from the triangulation addresses `points`
                // directly.
                points.push_back(p);
                coordinates.push_back(p.x);
                coordinates.push_back(p.y);
            }
        }
        const auto triangles = polygon2d::triangulate(coordinates, hole_starts);
        // The union hands over simple rings with holes inside, which the ear clipper always
        // triangulates; a failure is an internal fault. The shape is left out whole rather
        // than drawn as an open solid, and the caller learns of it.
        if (!triangles) {
            whole = false;
            continue;
        }
        const std::vector<std::size_t>& t = *triangles;
        for (std::size_t i = 0; i + 2 < t.size(); i += 3) {
            const auto &a = points[t[i]], &b = points[t[i + 1]], &c = points[t[i + 2]];
            // Twice the signed area, positive when counter-clockwise. For (0, 0), (0, 1), (1, 0)
            // it is -1, so a and c change places and the triangle turns the other way.
            const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
            const auto& first = cross > 0.0 ? a : c;
            const auto& last = cross > 0.0 ? c : a;
            out.push_back(vertex(first, 1.0f, color));
            out.push_back(vertex(b, 1.0f, color));
            out.push_back(vertex(last, 1.0f, color));
            // The same corners in reverse order, so that the cap at z = 0 faces away from the one
            // at z = 1.
            out.push_back(vertex(last, 0.0f, color));
            out.push_back(vertex(b, 0.0f, color));
            out.push_back(vertex(first, 0.0f, color));
        }
        for (const polygon2d::Ring& ring : shape)
            for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
                // The modulo joins the last point to the first. For an edge from (0, 0) to (1, 0)
                // the wall faces -y, which is outward when the region lies to the left of the
                // edge; reversing p and q would turn the walls inside out.
                const auto &p = ring[i], &q = ring[(i + 1) % n];
                out.push_back(vertex(p, 0.0f, wall));
                out.push_back(vertex(q, 0.0f, wall));
                out.push_back(vertex(q, 1.0f, wall));
                out.push_back(vertex(p, 0.0f, wall));
                out.push_back(vertex(q, 1.0f, wall));
                out.push_back(vertex(p, 1.0f, wall));
            }
    }
    return whole;
}

} // namespace quovix::native_welcome
