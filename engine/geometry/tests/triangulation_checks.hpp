// Judges of a 2D triangulation shared by the triangulation tests: the triangles' area sum
// matches the polygon's area, no triangle is inverted or flat, and no two triangles overlap.
#pragma once

#include "tessik/geometry/vec.hpp"
#include "triangulation/exact_orient.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessik::test {

using geometry::Vec2d;

// Shoelace about the first point, so that rings far from the origin keep their digits.
inline double ring_area(std::span<const Vec2d> ring) {
    double a = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Vec2d p = ring[i] - ring[0], q = ring[(i + 1) % ring.size()] - ring[0];
        a += p.x * q.y - q.x * p.y;
    }
    return 0.5 * a;
}

inline int orient(Vec2d a, Vec2d b, Vec2d c) {
    return geometry::triangulation::detail::orient2d(a.x, a.y, b.x, b.y, c.x, c.y);
}

// Interiors of two counter-clockwise triangles are disjoint exactly when one triangle's edge
// line has the other triangle wholly on its outer side (touching allowed).
inline bool interiors_disjoint(const Vec2d (&t)[3], const Vec2d (&u)[3]) {
    auto separates = [](const Vec2d(&a)[3], const Vec2d(&b)[3]) {
        for (int e = 0; e < 3; ++e) {
            const Vec2d p = a[e], q = a[(e + 1) % 3];
            if (orient(p, q, b[0]) <= 0 && orient(p, q, b[1]) <= 0 && orient(p, q, b[2]) <= 0)
                return true;
        }
        return false;
    };
    return separates(t, u) || separates(u, t);
}

// `points` is the caller's numbering; `expected_area` is the outer area minus the holes' areas
// (absent: the area is not judged).
inline ::testing::AssertionResult sound_triangulation(std::span<const Vec2d> points,
                                                      std::span<const std::size_t> tris,
                                                      std::optional<double> expected_area) {
    if (tris.size() % 3 != 0) return ::testing::AssertionFailure() << "index count " << tris.size();
    for (const std::size_t i : tris)
        if (i >= points.size())
            return ::testing::AssertionFailure() << "index " << i << " out of range";
    const std::size_t count = tris.size() / 3;
    double sum = 0.0;
    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> boxes(count);
    for (std::size_t t = 0; t < count; ++t) {
        const Vec2d a = points[tris[3 * t]], b = points[tris[3 * t + 1]],
                    c = points[tris[3 * t + 2]];
        if (orient(a, b, c) <= 0)
            return ::testing::AssertionFailure()
                   << "triangle " << t << " (" << tris[3 * t] << ", " << tris[3 * t + 1] << ", "
                   << tris[3 * t + 2] << ") is inverted or flat";
        sum += 0.5 * cross(b - a, c - a);
        boxes[t] = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}),
                    std::max({a.y, b.y, c.y})};
    }
    if (expected_area) {
        const double scale = std::max(std::abs(*expected_area), 1e-300);
        if (!(std::abs(sum - *expected_area) <= 1e-9 * scale))
            return ::testing::AssertionFailure()
                   << "area sum " << sum << " differs from " << *expected_area;
    }
    for (std::size_t t = 0; t < count; ++t) {
        const Vec2d tt[3] = {points[tris[3 * t]], points[tris[3 * t + 1]], points[tris[3 * t + 2]]};
        for (std::size_t u = t + 1; u < count; ++u) {
            if (boxes[u].x0 >= boxes[t].x1 || boxes[t].x0 >= boxes[u].x1 ||
                boxes[u].y0 >= boxes[t].y1 || boxes[t].y0 >= boxes[u].y1)
                continue;
            const Vec2d uu[3] = {points[tris[3 * u]], points[tris[3 * u + 1]],
                                 points[tris[3 * u + 2]]};
            if (!interiors_disjoint(tt, uu))
                return ::testing::AssertionFailure()
                       << "triangles " << t << " and " << u << " overlap";
        }
    }
    return ::testing::AssertionSuccess();
}

// Flattens rings into one coordinate list with hole starts, as the profile code hands them over.
struct FlatPolygon {
    std::vector<double> coords;
    std::vector<std::size_t> hole_starts;
    std::vector<Vec2d> points;
};

inline FlatPolygon flatten(const std::vector<Vec2d>& outer,
                           const std::vector<std::vector<Vec2d>>& holes) {
    FlatPolygon f;
    auto add = [&](const std::vector<Vec2d>& ring) {
        for (const Vec2d p : ring) {
            f.coords.push_back(p.x);
            f.coords.push_back(p.y);
            f.points.push_back(p);
        }
    };
    add(outer);
    for (const auto& h : holes) {
        f.hole_starts.push_back(f.points.size());
        add(h);
    }
    return f;
}

} // namespace tessik::test
