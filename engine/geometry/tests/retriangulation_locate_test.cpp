// Point insertion reads the triangles' boxes from a memo kept in step with the triangles; it must
// build exactly the mesh of a plain scan that rounds every triangle's corners afresh, on faces
// with many holes, points on edges and vertices, collinear runs and triangles edited elsewhere.
#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/retriangulate/mesh.hpp"

namespace {

using namespace tessik::geometry::kernel;
using namespace tessik::geometry::kernel::retriangulate;

// The scan the memo replaces: every triangle's box from the rounded corners, each time.
void scan_insert(Mesh2d& mesh, const Interner& in, std::uint32_t p) {
    const Sign outside = flip(mesh.orientation);
    const auto orient = [&](std::uint32_t a, std::uint32_t b) {
        return orient2d_v(in, a, b, p, mesh.axis);
    };
    std::optional<std::array<double, 2>> pp;
    double tu = 0.0, tv = 0.0;
    if (mesh.tris.size() > 32) {
        pp = approx_of(mesh, in, p);
        if (pp) {
            tu = std::fabs((*pp)[0]) * 1e-9 + 1e-6;
            tv = std::fabs((*pp)[1]) * 1e-9 + 1e-6;
        }
    }
    std::vector<std::size_t> recorded;
    for (std::size_t i = 0; i < mesh.tris.size(); ++i) {
        const auto [u, v, w] = mesh.tris[i];
        if (pp) {
            const auto& au = approx_of(mesh, in, u);
            const auto& av = approx_of(mesh, in, v);
            const auto& aw = approx_of(mesh, in, w);
            if (au && av && aw) {
                bool apart = false;
                for (int k = 0; k < 2 && !apart; ++k) {
                    const double lo = std::fmin(std::fmin((*au)[k], (*av)[k]), (*aw)[k]);
                    const double hi = std::fmax(std::fmax((*au)[k], (*av)[k]), (*aw)[k]);
                    const double t = k == 0 ? tu : tv;
                    apart = lo - t > (*pp)[k] || (*pp)[k] > hi + t;
                }
                if (apart) continue;
            }
        }
        if (p == u || p == v || p == w) return;
        const Sign x = orient(u, v), y = orient(v, w), z = orient(w, u);
        if (x == outside || y == outside || z == outside) continue;
        const int zeros = (x == Sign::Zero) + (y == Sign::Zero) + (z == Sign::Zero);
        if (zeros >= 2) return;
        recorded.push_back(i);
    }
    if (recorded.empty()) return;
    const auto edges = directed_edges(mesh, recorded);
    std::vector<std::array<std::uint32_t, 3>> fan;
    for (const auto& [a, b] : edges) {
        if (edges.contains({b, a})) continue;
        if (orient(a, b) == Sign::Zero) continue;
        fan.push_back({a, b, p});
    }
    std::vector<std::array<std::uint32_t, 3>> tris;
    std::size_t next = 0;
    for (std::size_t i = 0; i < mesh.tris.size(); ++i) {
        if (next < recorded.size() && recorded[next] == i) {
            ++next;
            continue;
        }
        tris.push_back(mesh.tris[i]);
    }
    tris.insert(tris.end(), fan.begin(), fan.end());
    mesh.tris = std::move(tris);
}

struct Point {
    double x, y;
    // Given as the crossing of a vertical line with the plane z = 0: a point of its own id
    // wherever an explicit point with the same coordinates exists.
    bool implicit = false;
};

enum class Edit {
    None,
    // Reverse the triangle list between insertions: every memo entry goes stale.
    Reverse,
    // Rotate one triangle's corners in place: one stale entry, the list keeps its length.
    Rotate,
};

struct Face {
    const char* name;
    std::vector<Point> points;
    Edit edit = Edit::None;
};

// Window-like rectangles in a 20 x 6 face: corners, then edge midpoints of each rectangle.
std::vector<Point> holes(int count, bool with_midpoints) {
    std::vector<Point> out;
    for (int i = 0; i < count; ++i) {
        const double x0 = 0.5 + (i % 10) * 1.9, y0 = 0.5 + (i / 10) * 1.3;
        const double x1 = x0 + 1.2, y1 = y0 + 0.8;
        for (const Point q : {Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}})
            out.push_back(q);
        if (with_midpoints)
            for (const Point q : {Point{(x0 + x1) / 2, y0}, Point{x1, (y0 + y1) / 2},
                                  Point{(x0 + x1) / 2, y1, true}, Point{x0, (y0 + y1) / 2, true}})
                out.push_back(q);
    }
    return out;
}

std::vector<Face> faces() {
    std::vector<Face> out;
    out.push_back({"forty holes", holes(40, false)});
    out.push_back({"forty holes with midpoints, some implicit", holes(40, true)});
    {
        // Along the outline, on the diagonal and on a line through the middle, then again
        // at the same places as implicit points and at the corners.
        std::vector<Point> run;
        for (int k = 1; k < 40; ++k) {
            run.push_back({k * 0.5, 0});
            run.push_back({k * 0.5, 3});
            run.push_back({20, k * 0.15});
            run.push_back({k * 0.5, k * 0.15});
        }
        for (int k = 1; k < 40; k += 3) run.push_back({k * 0.5, 3, true});
        for (const Point q : {Point{0, 0, true}, Point{20, 6, true}, Point{20, 0}, Point{0, 6}})
            run.push_back(q);
        out.push_back({"collinear runs", run});
    }
    {
        std::vector<Point> grid;
        std::mt19937_64 rng(75);
        std::uniform_int_distribution<int> gx(-4, 84), gy(-4, 28);
        for (int i = 0; i < 400; ++i) grid.push_back({gx(rng) / 4.0, gy(rng) / 4.0, i % 5 == 0});
        out.push_back({"lattice points, outside ones included", grid});
    }
    {
        // Small triangles first, so that a box read for the wrong triangle would reject the
        // one that holds the next point.
        std::vector<Point> fine;
        for (int i = 1; i < 40; ++i)
            for (int j = 1; j < 12; ++j) fine.push_back({i * 0.5, j * 0.5});
        const auto more = holes(24, true);
        fine.insert(fine.end(), more.begin(), more.end());
        out.push_back(
            {"lattice then holes, list reversed between insertions", fine, Edit::Reverse});
    }
    out.push_back({"holes, corners rotated between insertions", holes(24, true), Edit::Rotate});
    return out;
}

TEST(RetriangulationLocate, MemoisedBoxesBuildTheScansMesh) {
    for (const Face& face : faces()) {
        Interner in;
        const auto id = [&](const Point& q) {
            if (q.implicit)
                return in.intern(
                    Lpi{{q.x, q.y, -1}, {q.x, q.y, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
            return in.intern(Explicit{{q.x, q.y, 0}});
        };
        Mesh2d memo;
        memo.axis = 2;
        memo.orientation = Sign::Positive;
        memo.tris = {{id({0, 0}), id({20, 0}), id({20, 6})}, {id({0, 0}), id({20, 6}), id({0, 6})}};
        Mesh2d scan = memo;
        std::size_t step = 0;
        for (const Point& q : face.points) {
            const std::uint32_t p = id(q);
            insert_point(memo, in, p);
            scan_insert(scan, in, p);
            ASSERT_EQ(memo.tris, scan.tris) << face.name << " at step " << step;
            if (face.edit == Edit::Reverse && step % 3 == 0) {
                std::reverse(memo.tris.begin(), memo.tris.end());
                std::reverse(scan.tris.begin(), scan.tris.end());
            }
            if (face.edit == Edit::Rotate) {
                auto& a = memo.tris[step % memo.tris.size()];
                auto& b = scan.tris[step % scan.tris.size()];
                std::rotate(a.begin(), a.begin() + 1, a.end());
                std::rotate(b.begin(), b.begin() + 1, b.end());
            }
            ++step;
        }
        // The box test was in play, and the faces were really split.
        EXPECT_GT(memo.tris.size(), 64u) << face.name;
        for (const auto& [u, v, w] : memo.tris)
            EXPECT_EQ(orient2d_v(in, u, v, w, memo.axis), memo.orientation) << face.name;
    }
}

} // namespace
