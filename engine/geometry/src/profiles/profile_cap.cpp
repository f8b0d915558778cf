/*
 * Checks the triangles of a profile with holes and rebuilds them when ring edges are missing and
 * some faces collapse or flip once rounded to float. Recovery splits the flat coordinates into
 * rings, passes a series of cheap to costly gates, then triangulates again with the ring edges and
 * the unaffected triangles' edges as constraints. The result is filtered to the domain and must
 * pass the same checks that the first one failed. A null result means that there is nothing to
 * replace, so the caller keeps the triangles it has.
 */
#include "profile_cap.hpp"

#include "cdt.hpp"
#include "kernel/adaptive.hpp"
#include "math/geom2d.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tessik::geometry::cap {

namespace {

// Bounds the pairwise edge test in `simple_domain`, which grows with the square of the vertex
// count: 256 edges already make 32640 pairs.
constexpr std::size_t RECOVERY_VERTEX_LIMIT = 256;

kernel::Point2 point(std::span<const double> c, std::size_t i) {
    return {c[2 * i], c[2 * i + 1]};
}

// Exact comparison without a tolerance: points that are merely close stay separate vertices.
bool same_point(std::span<const double> c, std::size_t a, std::size_t b) {
    return c[2 * a] == c[2 * b] && c[2 * a + 1] == c[2 * b + 1];
}

// One ring's point indices with consecutive duplicates dropped and a closing repeat removed.
std::vector<std::size_t> ring_indices(std::span<const double> c, std::size_t begin,
                                      std::size_t end) {
    std::vector<std::size_t> ring;
    for (std::size_t i = begin; i < end; ++i) {
        if (!ring.empty() && same_point(c, ring.back(), i)) continue;
        ring.push_back(i);
    }
    // The size test stops a ring that shrank to one point from matching itself and becoming empty.
    if (ring.size() > 1 && same_point(c, ring.front(), ring.back())) ring.pop_back();
    return ring;
}

} // namespace

// Returns 0 when every triangle is counter-clockwise in both double and float, 1 when all are in
// double but at least one is not after rounding to float, and 2 when the input is unusable: a
// partial triangle, an index out of range, a coordinate that is not finite in either precision, or
// a triangle not counter-clockwise in double. An empty list gives 0.
std::uint8_t unrepresentable_face(std::span<const double> coordinates,
                                  std::span<const std::size_t> triangles) {
    if (triangles.size() % 3 != 0) return 2;
    const std::size_t n = coordinates.size() / 2;
    bool flipped = false;
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        kernel::Point2 p[3], q[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t i = triangles[t + k];
            if (i >= n) return 2;
            p[k] = point(coordinates, i);
            if (!std::isfinite(p[k][0]) || !std::isfinite(p[k][1])) return 2;
        }
        if (!(kernel::adaptive::orient2d(p[0], p[1], p[2]) > 0)) return 2;
        for (int k = 0; k < 3; ++k) {
            // Stored through volatile: g++ 12 at -O2 was seen to fold the double-float-double
            // round trip away, and this test is about exactly that rounding.
            volatile float vx = static_cast<float>(p[k][0]);
            volatile float vy = static_cast<float>(p[k][1]);
            const float fx = vx, fy = vy;
            if (!std::isfinite(fx) || !std::isfinite(fy)) return 2;
            q[k] = {fx, fy};
        }
        // Rounding can merge corners: (16777216, 0), (16777217, 0), (16777216, 1) is a proper
        // triangle in double, but the first two points are equal in float and the area becomes
        // zero. The loop goes on because a later triangle may still return 2.
        if (!(kernel::adaptive::orient2d(q[0], q[1], q[2]) > 0)) flipped = true;
    }
    return flipped ? 1 : 0;
}

// True when the triangles cover the rings' domain edge by edge: each ring edge belongs to exactly
// one triangle, every other edge to two triangles that run it in opposite directions, and every
// triangle is strictly counter-clockwise.
bool complete_cap(std::span<const std::size_t> triangles,
                  std::span<const std::vector<std::size_t>> rings,
                  std::span<const double> coordinates) {
    if (triangles.size() % 3 != 0) return false;
    std::set<std::pair<std::size_t, std::size_t>> boundary;
    for (const auto& ring : rings) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const std::size_t a = ring[i], b = ring[(i + 1) % ring.size()];
            // Stored smaller index first, so that a ring edge is found whichever way the ring or a
            // triangle runs it.
            boundary.insert({std::min(a, b), std::max(a, b)});
        }
    }
    if (triangles.empty()) return boundary.empty();
    const std::size_t n = coordinates.size() / 2;
    // Directed uses of every edge.
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> uses;
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        const std::size_t v[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
        for (std::size_t i : v)
            if (i >= n) return false;
        if (!(kernel::adaptive::orient2d(point(coordinates, v[0]), point(coordinates, v[1]),
                                         point(coordinates, v[2])) > 0))
            return false;
        // Directed counts tell a proper neighbour, which uses the edge backwards, from a triangle
        // overlapping on the same side, which uses it forwards again.
        for (int k = 0; k < 3; ++k) ++uses[{v[k], v[(k + 1) % 3]}];
    }
    for (const auto& [edge, count] : uses) {
        const auto [a, b] = edge;
        const auto reverse = uses.find({b, a});
        const std::size_t back = reverse == uses.end() ? 0 : reverse->second;
        if (boundary.contains({std::min(a, b), std::max(a, b)})) {
            // Zero uses cannot reach this loop, so the sum fails only when a second triangle lies
            // on the ring edge.
            if (count + back != 1) return false;
        } else if (count != 1 || back != 1) {
            return false;
        }
    }
    // The loop above sees only edges that some triangle has; this one finds ring edges that none
    // has.
    for (const auto& [a, b] : boundary) {
        if (!uses.contains({a, b}) && !uses.contains({b, a})) return false;
    }
    return true;
}

// Even-odd test with a ray towards +x, so the ring's direction does not matter. A point exactly on
// an edge may come out either way.
bool contains(std::span<const std::size_t> ring, std::span<const double> coordinates, double x,
              double y) {
    bool inside = false;
    const kernel::Point2 q{x, y};
    for (std::size_t k = 0; k < ring.size(); ++k) {
        const kernel::Point2 pi = point(coordinates, ring[k]);
        const kernel::Point2 pj = point(coordinates, ring[(k + 1) % ring.size()]);
        // An end level with the point counts as lying below it, so a vertex on the ray shared by
        // two edges is not counted twice, and horizontal edges are skipped.
        if ((y < pi[1]) == (y < pj[1])) continue;
        // The edge crosses the ray to the right of the point when the point is left of a rising
        // edge or not left of a falling one. The exact orientation sign avoids computing the
        // crossing's x.
        if ((pi[1] < pj[1]) == (kernel::adaptive::orient2d(pi, pj, q) > 0)) inside = !inside;
    }
    return inside;
}

// Adapter between plain arrays and the `Vec2d` input of `cdt`. It is the default triangulator of
// the recovery, and a failure there becomes a null result.
std::optional<PslgTriangulation> pslg_triangulation(std::span<const std::array<double, 2>> points,
                                                    std::span<const Segment> segments) {
    std::vector<Vec2d> input;
    input.reserve(points.size());
    for (const auto& p : points) input.push_back(Vec2d{p[0], p[1]});
    auto built = cdt::triangulate_pslg(input, segments);
    if (!built) return std::nullopt;
    PslgTriangulation out;
    out.points.reserve(built->points.size());
    for (const Vec2d& p : built->points) out.points.push_back({p.x, p.y});
    out.triangles = std::move(built->indices);
    return out;
}

// Tests each pair of edges once, over all rings together, so a hole crossing the outer ring is
// refused as well as a ring crossing itself. Edges that share an index are neighbours and may meet
// at that point.
bool simple_domain(std::span<const std::vector<std::size_t>> rings,
                   std::span<const double> coordinates) {
    std::vector<Segment> edges;
    for (const auto& ring : rings)
        for (std::size_t i = 0; i < ring.size(); ++i)
            edges.push_back({ring[i], ring[(i + 1) % ring.size()]});
    const auto at = [&](std::size_t i) -> math::geom2d::Point2 {
        return {coordinates[2 * i], coordinates[2 * i + 1]};
    };
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto [a, b] = edges[i];
        for (std::size_t j = i + 1; j < edges.size(); ++j) {
            const auto [c, d] = edges[j];
            if (c == b) {
                // Neighbours meeting at b: neither may fold back over the other.
                if (math::geom2d::on_segment(at(a), at(b), at(d)) ||
                    math::geom2d::on_segment(at(c), at(d), at(a)))
                    return false;
            } else if (d == a) {
                // Neighbours in the other order, meeting at a: the first edge of a ring and its
                // closing edge, such as (0, 1) and (3, 0) in a square.
                if (math::geom2d::on_segment(at(c), at(d), at(b)) ||
                    math::geom2d::on_segment(at(a), at(b), at(c)))
                    return false;
            } else if (math::geom2d::segments_intersect(at(a), at(b), at(c), at(d))) {
                return false;
            }
        }
    }
    return true;
}

std::optional<std::vector<std::size_t>>
recover_missing_boundaries(std::span<const double> coordinates,
                           std::span<const std::size_t> hole_starts,
                           std::span<const std::size_t> triangles) {
    return recover_missing_boundaries_with(coordinates, hole_starts, triangles,
                                           &pslg_triangulation);
}

// Takes the triangulator as a parameter and checks everything it returns, so a poor triangulation
// gives a null result instead of a bad cap. The returned indices refer to the input coordinates.
std::optional<std::vector<std::size_t>> recover_missing_boundaries_with(
    std::span<const double> coordinates, std::span<const std::size_t> hole_starts,
    std::span<const std::size_t> triangles, PslgTriangulator triangulate) {
    if (hole_starts.empty()) return std::nullopt;
    const std::size_t count = coordinates.size() / 2;
    std::vector<std::vector<std::size_t>> rings;
    rings.reserve(hole_starts.size() + 1);
    std::size_t begin = 0;
    // The first ring is the outer one and the last runs to the end of the points: 8 points with a
    // hole start of 4 give 0 to 3 and 4 to 7. The clamping keeps ranges within the points and
    // never moving backwards.
    for (std::size_t r = 0; r <= hole_starts.size(); ++r) {
        const std::size_t end = r < hole_starts.size() ? std::min(hole_starts[r], count) : count;
        rings.push_back(ring_indices(coordinates, begin, std::max(begin, end)));
        begin = std::max(begin, end);
    }
    std::size_t distinct = 0;
    for (const auto& ring : rings) {
        if (ring.size() < 3) return std::nullopt;
        distinct += ring.size();
    }
    // Triangle count of a polygon with holes, n + 2h - 2: a square with one square hole has 8 + 2
    // - 2 = 8.
    const std::size_t expected = distinct + 2 * hole_starts.size() - 2;
    // Only a cap that is short of triangles and has a face failing in float, but none failing in
    // double, goes on to the costlier tests.
    if (distinct > RECOVERY_VERTEX_LIMIT || triangles.size() / 3 >= expected ||
        unrepresentable_face(coordinates, triangles) != 1)
        return std::nullopt;
    if (complete_cap(triangles, rings, coordinates)) return std::nullopt;
    if (!simple_domain(rings, coordinates)) return std::nullopt;
    // Each hole must lie inside the outer ring and outside the other holes. One vertex can stand
    // for the whole hole because `simple_domain` has already refused rings that intersect.
    for (std::size_t h = 1; h < rings.size(); ++h) {
        const std::size_t first = rings[h].front();
        const double x = coordinates[2 * first], y = coordinates[2 * first + 1];
        if (!contains(rings[0], coordinates, x, y)) return std::nullopt;
        for (std::size_t o = 1; o < rings.size(); ++o)
            if (o != h && contains(rings[o], coordinates, x, y)) return std::nullopt;
    }

    // Working points: the ring vertices in ring order; `working` maps input to working index.
    std::vector<std::array<double, 2>> points;
    std::vector<std::size_t> input_of;
    std::unordered_map<std::size_t, std::size_t> working;
    points.reserve(distinct);
    input_of.reserve(distinct);
    for (const auto& ring : rings)
        for (std::size_t i : ring) {
            // The map takes the size before the push, which keeps `working`, `input_of` and
            // `points` in step.
            working.emplace(i, points.size());
            input_of.push_back(i);
            points.push_back({coordinates[2 * i], coordinates[2 * i + 1]});
        }
    std::vector<Segment> constraints;
    std::set<Segment> ring_edges;
    for (const auto& ring : rings)
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const std::size_t a = ring[i], b = ring[(i + 1) % ring.size()];
            constraints.push_back({working.at(a), working.at(b)});
            ring_edges.insert({std::min(a, b), std::max(a, b)});
        }
    // Suspect vertices: those of triangles that flip in f32, and both ends of ring edges that no
    // ear-clipping triangle has.
    std::unordered_set<std::size_t> suspect;
    std::set<Segment> triangle_edges;
    for (std::size_t t = 0; t + 3 <= triangles.size(); t += 3) {
        const std::span<const std::size_t> tri = triangles.subspan(t, 3);
        // The whole list gave 1 above, so a single triangle gives either 0 or 1 here.
        if (unrepresentable_face(coordinates, tri) == 1) suspect.insert(tri.begin(), tri.end());
        for (int k = 0; k < 3; ++k) {
            const std::size_t a = tri[k], b = tri[(k + 1) % 3];
            triangle_edges.insert({std::min(a, b), std::max(a, b)});
        }
    }
    if (triangles.empty()) suspect.insert(input_of.begin(), input_of.end());
    for (const auto& [a, b] : ring_edges)
        if (!triangle_edges.contains({a, b})) suspect.insert({a, b});
    // Triangles without a suspect corner add their edges as constraints, which confines the
    // rebuild to the area around the suspects.
    for (std::size_t t = 0; t + 3 <= triangles.size(); t += 3) {
        const std::span<const std::size_t> tri = triangles.subspan(t, 3);
        if (std::any_of(tri.begin(), tri.end(), [&](std::size_t i) { return suspect.contains(i); }))
            continue;
        for (int k = 0; k < 3; ++k) {
            const auto a = working.find(tri[k]), b = working.find(tri[(k + 1) % 3]);
            // A trusted triangle on a point the rings dropped as a repeat: give up.
            if (a == working.end() || b == working.end()) return std::nullopt;
            constraints.push_back({std::min(a->second, b->second), std::max(a->second, b->second)});
        }
    }
    // An edge shared by two kept triangles was added twice, and `unique` removes only equal
    // neighbours, so the sort must come first.
    std::sort(constraints.begin(), constraints.end());
    constraints.erase(std::unique(constraints.begin(), constraints.end()), constraints.end());

    auto rebuilt = triangulate(points, constraints);
    // The points must come back identical, with none added, moved or reordered; otherwise
    // `input_of` would map the new triangles to the wrong input vertices.
    if (!rebuilt || rebuilt->points != points) return std::nullopt;
    const auto inside = [&](double x, double y) {
        if (!contains(rings[0], coordinates, x, y)) return false;
        for (std::size_t h = 1; h < rings.size(); ++h)
            if (contains(rings[h], coordinates, x, y)) return false;
        return true;
    };
    std::vector<std::size_t> kept;
    const auto& tris = rebuilt->triangles;
    for (std::size_t t = 0; t + 3 <= tris.size(); t += 3) {
        if (tris[t] >= points.size() || tris[t + 1] >= points.size() ||
            tris[t + 2] >= points.size())
            return std::nullopt;
        const auto& p = points[tris[t]];
        const auto& q = points[tris[t + 1]];
        const auto& r = points[tris[t + 2]];
        // The triangulation may also fill holes and the notches of a concave outer ring. Ring
        // edges are constraints, so a triangle lies wholly on one side of them and its centroid
        // decides for all of it.
        if (inside((p[0] + q[0] + r[0]) / 3.0, (p[1] + q[1] + r[1]) / 3.0))
            for (int k = 0; k < 3; ++k) kept.push_back(input_of[tris[t + k]]);
    }
    if (kept.size() / 3 != expected) return std::nullopt;
    // The count alone does not prove coverage, and the new faces must also keep their orientation
    // in float, or the rebuild has gained nothing.
    if (!complete_cap(kept, rings, coordinates) || unrepresentable_face(coordinates, kept) != 0)
        return std::nullopt;
    return kept;
}

} // namespace tessik::geometry::cap
