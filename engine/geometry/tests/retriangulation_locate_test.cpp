// Point insertion reads the triangles' boxes from a memo kept in step with the triangles; it must
// build exactly the mesh of a plain scan that rounds every triangle's corners afresh, on faces
// with many holes, points on edges and vertices, collinear runs and triangles edited elsewhere.
#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/predicates.hpp"
#include "kernel/retriangulate/mesh.hpp"
#include "kernel/retriangulate_recover/constraints.hpp"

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
    // The cavity's edges as a plain set, so the insertion's own ordered edges are checked too.
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (const std::size_t i : recorded) {
        const auto [u, v, w] = mesh.tris[i];
        edges.insert({u, v});
        edges.insert({v, w});
        edges.insert({w, u});
    }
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

std::uint32_t intern(Interner& in, const Point& q) {
    if (q.implicit)
        return in.intern(Lpi{{q.x, q.y, -1}, {q.x, q.y, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    return in.intern(Explicit{{q.x, q.y, 0}});
}

// The 20 x 6 face as its two source triangles, in the plane z = 0.
Mesh2d whole_face(Interner& in) {
    Mesh2d mesh;
    mesh.axis = 2;
    mesh.orientation = Sign::Positive;
    const auto id = [&](double x, double y) { return intern(in, {x, y}); };
    mesh.tris = {{id(0, 0), id(20, 0), id(20, 6)}, {id(0, 0), id(20, 6), id(0, 6)}};
    return mesh;
}

TEST(RetriangulationLocate, MemoisedBoxesBuildTheScansMesh) {
    for (const Face& face : faces()) {
        Interner in;
        const auto id = [&](const Point& q) { return intern(in, q); };
        Mesh2d memo = whole_face(in);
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

// The insertion and the constraint channel pass over the exact test of a side when the rounded
// points say it clearly: that must hold for every placing of the exact points within the
// tolerance of the box tests, and a point only just off the line must not be taken as clear.
TEST(RetriangulationLocate, ClearOrientationHoldsForEveryPointWithinTheTolerance) {
    using P = std::array<double, 2>;
    struct Case {
        const char* name;
        P a, b, c;
        Sign clear;
    };
    const Case cases[] = {
        {"well left of a unit segment", {0, 0}, {1, 0}, {0.5, 0.5}, Sign::Positive},
        {"well right of a unit segment", {0, 0}, {1, 0}, {0.5, -0.5}, Sign::Negative},
        {"on the line", {0, 0}, {1, 0}, {3, 0}, Sign::Zero},
        {"within the tolerance of the line", {0, 0}, {1, 0}, {0.5, 3e-6}, Sign::Zero},
        {"a millimetre off a long wall", {0, 0}, {20, 0}, {10, 1e-3}, Sign::Positive},
        {"far from the origin, the relative tolerance",
         {1e5, 1e5},
         {1e5 + 1, 1e5},
         {1e5, 1e5 + 1e-4},
         Sign::Zero},
        {"far from the origin, clearly off",
         {1e5, 1e5},
         {1e5 + 1, 1e5},
         {1e5, 1e5 + 0.1},
         Sign::Positive},
        {"a degenerate segment", {2, 2}, {2, 2}, {5, 7}, Sign::Zero},
        {"not a number", {0, 0}, {1, 0}, {0.5, std::nan("")}, Sign::Zero},
    };
    for (const Case& c : cases)
        for (const Sign side : {Sign::Positive, Sign::Negative, Sign::Zero})
            EXPECT_EQ(clearly_oriented(c.a, c.b, c.c, side), side != Sign::Zero && side == c.clear)
                << c.name << " asked " << int(side);

    // Near-degenerate triangles at many scales, each moved corner by corner to the edges of the
    // tolerance: whatever is called clear must be the exact orientation of every placing.
    std::mt19937_64 rng(7501);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::size_t clear = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        const double scale = std::pow(10.0, -2 + trial % 8);
        const P a{unit(rng) * scale, unit(rng) * scale}, b{unit(rng) * scale, unit(rng) * scale};
        const double s = std::fabs(unit(rng));
        const double off = std::pow(10.0, -9 + trial % 9) * unit(rng);
        const P c{a[0] + s * (b[0] - a[0]) - off * (b[1] - a[1]),
                  a[1] + s * (b[1] - a[1]) + off * (b[0] - a[0])};
        for (const Sign side : {Sign::Positive, Sign::Negative}) {
            if (!clearly_oriented(a, b, c, side)) continue;
            ++clear;
            const auto moved = [&](const P& p, int corner, int k) {
                const double t = std::fabs(p[k]) * 1e-9 + 1e-6;
                return p[k] + ((corner >> k) & 1 ? t : -t);
            };
            for (int ka = 0; ka < 4; ++ka)
                for (int kb = 0; kb < 4; ++kb)
                    for (int kc = 0; kc < 4; ++kc) {
                        const Point3 pa{moved(a, ka, 0), moved(a, ka, 1), 0};
                        const Point3 pb{moved(b, kb, 0), moved(b, kb, 1), 0};
                        const Point3 pc{moved(c, kc, 0), moved(c, kc, 1), 0};
                        ASSERT_EQ(predicates::orient2d(pa, pb, pc, 2), side)
                            << "trial " << trial << " corners " << ka << kb << kc;
                    }
        }
    }
    // Most trials are near the line, but the clear ones were many.
    EXPECT_GT(clear, 5000u);
}

// The channel a sub-segment clears passes over triangles by their rounded boxes and corners; on
// the long thin triangles of faces split by many points it must be the channel of the plain
// exact scan, for segments along hole outlines, across the face and between any two vertices.
TEST(RetriangulationLocate, ChannelIsThePlainScansOnFacesOfThinTriangles) {
    const auto plain_channel = [](const Mesh2d& mesh, const Interner& in, std::uint32_t u,
                                  std::uint32_t v) {
        const auto crosses = [&](std::uint32_t p, std::uint32_t q) {
            const Sign up = orient2d_v(in, u, v, p, mesh.axis);
            const Sign uq = orient2d_v(in, u, v, q, mesh.axis);
            const Sign pu = orient2d_v(in, p, q, u, mesh.axis);
            const Sign pv = orient2d_v(in, p, q, v, mesh.axis);
            return up != Sign::Zero && uq != Sign::Zero && up != uq && pu != Sign::Zero &&
                   pv != Sign::Zero && pu != pv;
        };
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < mesh.tris.size(); ++i) {
            const auto [p, q, r] = mesh.tris[i];
            if (crosses(p, q) || crosses(q, r) || crosses(r, p)) out.push_back(i);
        }
        return out;
    };
    std::mt19937_64 rng(7502);
    std::size_t crossed = 0;
    for (const Face& face : faces()) {
        Interner in;
        const auto id = [&](const Point& q) { return intern(in, q); };
        Mesh2d mesh = whole_face(in);
        std::vector<std::uint32_t> ids;
        for (const Point& q : face.points) {
            ids.push_back(id(q));
            insert_point(mesh, in, ids.back());
        }
        ASSERT_GT(mesh.tris.size(), 64u) << face.name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;
        for (std::size_t k = 0; k + 1 < ids.size(); ++k) segments.push_back({ids[k], ids[k + 1]});
        std::uniform_int_distribution<std::size_t> any(0, ids.size() - 1);
        for (int k = 0; k < 120; ++k) segments.push_back({ids[any(rng)], ids[any(rng)]});
        segments.push_back({id({0, 0}), id({20, 6})});
        segments.push_back({id({0, 6}), id({20, 0})});
        for (const auto& [u, v] : segments) {
            if (u == v) continue;
            const std::vector<std::size_t> channel =
                retriangulate_recover::constraints::crossed_channel(mesh, in, u, v);
            ASSERT_EQ(channel, plain_channel(mesh, in, u, v)) << face.name << ": " << u << "-" << v;
            crossed += channel.size();
        }
    }
    EXPECT_GT(crossed, 1000u);
}

} // namespace
