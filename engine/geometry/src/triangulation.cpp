/*
 * Turns rings of points into triangle indices that refer to the caller's own vertex order. Small
 * simple polygons are settled by direct rules; the rest goes through safe_earcut, which cleans the
 * rings, sorts the holes, runs the ear clipper and maps its answer back. refined_impl tries the
 * constrained triangulation first and uses these functions as its fallback. Outer points come
 * first and kept holes follow in order, and every index list depends on that numbering.
 */
#include "triangulation.hpp"

#include "cdt.hpp"

#include "triangulation/ear_clip.hpp"
#include "triangulation/hole_overlap.hpp"
#include "triangulation/ring_geom.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tessik::geometry::triangulation {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// Turns no larger than this count as straight and have no say in the convexity test.
constexpr double CONVEX_TURN_TOLERANCE = 1e-10;

// A ring without its repeated points. `coords` holds two numbers for each entry of `map`, so both
// must grow and shrink together.
struct RingRecord {
    std::vector<double> coords;
    std::vector<std::size_t> map; // caller's vertex index per kept vertex
    std::size_t size() const { return map.size(); }
};

std::vector<double> flatten(std::span<const Vec2d> points) {
    std::vector<double> out;
    out.reserve(2 * points.size());
    for (const Vec2d p : points) {
        out.push_back(p.x);
        out.push_back(p.y);
    }
    return out;
}

// Whether the points x0, y0, x1, y1, ... take fewer than three distinct positions.
bool fewer_than_three_distinct(std::span<const double> xy) {
    const std::size_t n = xy.size() / 2;
    // 0 stands for "no second position yet", which is unambiguous because j starts at 1. Positions
    // are compared exactly, without a tolerance.
    std::size_t second = 0;
    for (std::size_t j = 1; j < n; ++j) {
        if (xy[2 * j] == xy[0] && xy[2 * j + 1] == xy[1]) continue;
        if (second == 0) {
            second = j;
            continue;
        }
        if (xy[2 * j] != xy[2 * second] || xy[2 * j + 1] != xy[2 * second + 1]) return false;
    }
    return true;
}

} // namespace

// Expects hole_starts in ascending order, counted in vertices and not in coordinates. An error
// carries its cause as text, which the callers wrap in their own error type.
std::expected<std::vector<std::size_t>, std::string>
safe_earcut(std::span<const double> coordinates, std::span<const std::size_t> hole_starts,
            std::size_t dimension) {
    // Vertices are read as x, y pairs whatever the dimension, so never past the list's end.
    const std::size_t n = std::min(coordinates.size() / dimension, coordinates.size() / 2);
    for (const double v : coordinates)
        if (!std::isfinite(v))
            return std::unexpected(std::string("non-finite coordinate in polygon ring"));
    // Such a ring encloses nothing: it is refused with that cause rather than left without
    // triangles and without a word.
    const std::size_t outer_end = hole_starts.empty() ? n : std::min(hole_starts.front(), n);
    if (fewer_than_three_distinct(coordinates.first(2 * outer_end)))
        return std::unexpected(std::string(ear_clip::FEW_POINTS_TEXT));
    auto vx = [&](std::size_t j) { return coordinates[2 * j]; };
    auto vy = [&](std::size_t j) { return coordinates[2 * j + 1]; };
    auto same = [&](std::size_t i, std::size_t j) { return vx(i) == vx(j) && vy(i) == vy(j); };

    // A lone ring without repeated neighbours needs no cleaning, and its indices are already the
    // caller's, so it goes straight to the ear clipper.
    if (hole_starts.empty()) {
        bool repeat = false;
        if (n >= 2) {
            repeat = same(0, n - 1);
            for (std::size_t j = 0; j + 1 < n && !repeat; ++j) repeat = same(j, j + 1);
        }
        if (!repeat) return ear_clip::triangulate(coordinates.first(2 * n), {});
    }

    // Entry 0 is the outer ring and entry k is hole k - 1; the lists `cut` and `separate` below
    // use the same numbers.
    std::vector<RingRecord> rings(hole_starts.size() + 1);
    for (std::size_t k = 0; k < rings.size(); ++k) {
        const std::size_t begin = k == 0 ? 0 : std::min(hole_starts[k - 1], n);
        const std::size_t end = k < hole_starts.size() ? std::min(hole_starts[k], n) : n;
        RingRecord& r = rings[k];
        for (std::size_t j = begin; j < end; ++j) {
            // For the points A, A, B, C, A the second A is dropped here and the last one after the
            // loop, which leaves the map {0, 2, 3}.
            if (!r.map.empty() && same(r.map.back(), j)) continue;
            r.coords.push_back(vx(j));
            r.coords.push_back(vy(j));
            r.map.push_back(j);
        }
        // One removal is enough: neighbours already differ, so the point before the last cannot
        // equal the first as well.
        if (r.size() >= 2 && same(r.map.back(), r.map.front())) {
            r.map.pop_back();
            r.coords.resize(r.coords.size() - 2);
        }
    }
    const RingRecord& outer = rings[0];
    if (outer.size() < 3) return std::vector<std::size_t>{};

    const auto outer_box = hole_overlap::ring_box(outer.coords);
    // Sorts the holes three ways. One whose box lies clear of the outer box is triangulated as a
    // polygon of its own; one with at least one vertex inside the outer ring is cut out; one that
    // overlaps the box but has no vertex inside goes in neither list and leaves no mark on the
    // result.
    std::vector<std::size_t> cut, separate;
    for (std::size_t k = 1; k < rings.size(); ++k) {
        const RingRecord& h = rings[k];
        if (h.size() < 3) continue;
        const auto b = hole_overlap::ring_box(h.coords);
        // The comparisons are strict, so boxes that merely touch go on to the point test.
        if (b.max_x < outer_box.min_x || b.min_x > outer_box.max_x || b.max_y < outer_box.min_y ||
            b.min_y > outer_box.max_y) {
            separate.push_back(k);
            continue;
        }
        for (std::size_t j = 0; j < h.size(); ++j) {
            if (ring_geom::point_in_ring(outer.coords, h.coords[2 * j], h.coords[2 * j + 1])) {
                cut.push_back(k);
                break;
            }
        }
    }

    std::uint64_t total = 0;
    for (const std::size_t k : cut) total += rings[k].size();
    // From 2^54 vertices on, the product with 1024 would pass 64 bits, so it is held at the
    // maximum, as is the sum below. For 100 hole vertices the budget is 102400 + 4194304 =
    // 4296704.
    const std::uint64_t product = total >= (std::uint64_t{1} << 54) ? U64_MAX : 1024 * total;
    constexpr std::uint64_t BASE = std::uint64_t{1} << 22;
    const std::uint64_t budget = product > U64_MAX - BASE ? U64_MAX : product + BASE;
    {
        // Holds all rings, skipped ones too, so that the ring numbers in `cut` also fit this list.
        // A failure to settle the holes ends the work before anything is clipped.
        std::vector<std::vector<double>> flat;
        flat.reserve(rings.size());
        for (auto& r : rings) flat.push_back(r.coords);
        if (auto settled = hole_overlap::settle_holes(flat, cut, budget); !settled)
            return std::unexpected(std::move(settled.error()));
    }

    std::vector<double> coords = outer.coords;
    std::vector<std::size_t> starts, map = outer.map;
    for (const std::size_t k : cut) {
        // The map's size before the append is the vertex at which this hole starts: an outer ring
        // of 4 with holes of 3 and 5 gives the starts 4 and 7.
        starts.push_back(map.size());
        coords.insert(coords.end(), rings[k].coords.begin(), rings[k].coords.end());
        map.insert(map.end(), rings[k].map.begin(), rings[k].map.end());
    }
    auto tris = ear_clip::triangulate(coords, starts);
    if (!tris) return tris;
    std::vector<std::size_t> result;
    result.reserve(tris->size());
    // The clipper counts kept vertices, the caller counts all of them. With the map {0, 2, 3} from
    // above, triangle 0, 1, 2 becomes 0, 2, 3.
    for (const std::size_t i : *tris) result.push_back(map[i]);
    for (const std::size_t k : separate) {
        auto own = ear_clip::triangulate(rings[k].coords, {});
        if (!own) return own;
        for (const std::size_t i : *own) result.push_back(rings[k].map[i]);
    }
    return result;
}

// Goes from the cheapest rule to the dearest: three points are one triangle in the given order,
// four are split along a diagonal, up to eight are tried as a convex fan, and the rest are
// ear-clipped.
Result<std::vector<std::size_t>> triangulate_polygon(std::span<const Vec2d> p) {
    const std::size_t n = p.size();
    if (n <= 2)
        return std::unexpected(
            Error::triangulation_failed("Need at least 3 points to triangulate"));
    if (n == 3) return std::vector<std::size_t>{0, 1, 2};
    if (n == 4) {
        // The product is not negative when 0,1,2 and 2,3,0 turn the same way, and the diagonal 0-2
        // then serves. For (0,0), (2,1), (4,0), (2,4) the two values are -4 and 16, so the split
        // runs along 1-3 instead.
        const double q = cross(p[1] - p[0], p[2] - p[0]) * cross(p[3] - p[2], p[0] - p[2]);
        if (q >= 0.0) return std::vector<std::size_t>{0, 1, 2, 0, 2, 3};
        return std::vector<std::size_t>{1, 2, 3, 1, 3, 0};
    }
    if (n <= 8) {
        int sign = 0;
        bool convex = true;
        for (std::size_t k = 0; k < n && convex; ++k) {
            const Vec2d a = p[k], b = p[(k + 1) % n], c = p[(k + 2) % n];
            const double turn = cross(b - a, c - b);
            if (!(std::abs(turn) > CONVEX_TURN_TOLERANCE)) continue;
            const int s = turn > 0.0 ? 1 : -1;
            if (sign == 0)
                sign = s;
            else if (s != sign)
                convex = false;
        }
        // All turns that count have one sign, so every triangle can start at vertex 0; a hexagon
        // gives 4 triangles, 12 indices.
        if (convex) {
            std::vector<std::size_t> fan;
            fan.reserve(3 * (n - 2));
            for (std::size_t j = 1; j + 1 < n; ++j) fan.insert(fan.end(), {0, j, j + 1});
            return fan;
        }
    }
    const auto coords = flatten(p);
    auto tris = safe_earcut(coords, {}, 2);
    if (!tris) return std::unexpected(Error::triangulation_failed(std::move(tris.error())));
    return std::move(*tris);
}

// Holes of fewer than three points are left out and take no index numbers, so a caller that keeps
// its own point list must leave out the same holes.
Result<std::vector<std::size_t>>
triangulate_polygon_with_holes(std::span<const Vec2d> outer,
                               std::span<const std::vector<Vec2d>> holes) {
    if (outer.size() < 3)
        return std::unexpected(
            Error::triangulation_failed("Need at least 3 points in outer boundary"));
    std::vector<double> coords = flatten(outer);
    std::vector<std::size_t> starts;
    for (const auto& h : holes) {
        if (h.size() < 3) continue;
        starts.push_back(coords.size() / 2);
        for (const Vec2d q : h) {
            coords.push_back(q.x);
            coords.push_back(q.y);
        }
    }
    // With no hole left, the short rules for simple polygons apply again.
    if (starts.empty()) return triangulate_polygon(outer);
    auto tris = safe_earcut(coords, starts, 2);
    if (!tris) return std::unexpected(Error::triangulation_failed(std::move(tris.error())));
    return std::move(*tris);
}

// Indices must be read against the returned points, not against the input, since the constrained
// triangulation supplies its own point list. If it declines, the ear-clipping path runs, but only
// up to `earcut_limit` vertices; a total equal to the limit still passes.
Result<RefinedMesh> refined_impl(std::span<const Vec2d> outer,
                                 std::span<const std::vector<Vec2d>> holes,
                                 std::size_t earcut_limit) {
    if (outer.size() < 3)
        return std::unexpected(
            Error::triangulation_failed("Need at least 3 points in outer boundary"));
    // The CDT keeps the same holes (those of three points or more) itself; the copies are for
    // the fallback only.
    if (auto refined = cdt::triangulate_refined(outer, holes))
        return RefinedMesh{std::move(refined->points), std::move(refined->indices)};
    std::vector<std::vector<Vec2d>> kept;
    std::size_t total = outer.size();
    for (const auto& hole : holes) {
        if (hole.size() < 3) continue;
        kept.push_back(hole);
        total += hole.size();
    }
    if (total > earcut_limit)
        return std::unexpected(Error::triangulation_failed(
            "the quality CDT declined " + std::to_string(total) +
            " vertices, past the earcut limit of " + std::to_string(earcut_limit)));
    // The points are laid down in the order the triangulator numbers them, outer ring and then
    // kept holes, so its indices fit without a map.
    RefinedMesh out;
    out.points.assign(outer.begin(), outer.end());
    for (const auto& hole : kept) out.points.insert(out.points.end(), hole.begin(), hole.end());
    auto triangles =
        kept.empty() ? triangulate_polygon(outer) : triangulate_polygon_with_holes(outer, kept);
    if (!triangles) return std::unexpected(std::move(triangles.error()));
    out.indices = std::move(*triangles);
    return out;
}

} // namespace tessik::geometry::triangulation
