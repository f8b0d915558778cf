// Generated polygons with holes: every one must triangulate, and every result must cover the
// polygon exactly with counter-clockwise triangles that do not overlap.
#include "triangulation.hpp"
#include "triangulation_checks.hpp"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <span>

using namespace tessik::geometry;
using tessik::test::flatten;
using tessik::test::orient;
using tessik::test::ring_area;
using tessik::test::sound_triangulation;

namespace {

using Ring = std::vector<Vec2d>;

struct Generated {
    Ring outer;
    std::vector<Ring> holes;
};

double snap(double v, double grid) {
    return grid == 0.0 ? v : std::round(v / grid) * grid;
}

Ring star(std::mt19937_64& rng, Vec2d centre, double r_min, double r_max, int m, double grid) {
    std::uniform_real_distribution<double> jitter(0.0, 0.8), radius(r_min, r_max);
    Ring ring;
    for (int i = 0; i < m; ++i) {
        const double a = 2 * M_PI * (i + jitter(rng)) / m, r = radius(rng);
        ring.push_back(
            {snap(centre.x + r * std::cos(a), grid), snap(centre.y + r * std::sin(a), grid)});
    }
    return ring;
}

// Repeats, exact midpoints (collinear runs), another start vertex and either orientation.
void mess_up(std::mt19937_64& rng, Ring& ring) {
    std::uniform_int_distribution<int> pick(0, 9);
    Ring out;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        out.push_back(ring[i]);
        const int roll = pick(rng);
        if (roll == 0) out.push_back(ring[i]);
        if (roll == 1) {
            const Vec2d q = ring[(i + 1) % ring.size()];
            out.push_back({(ring[i].x + q.x) * 0.5, (ring[i].y + q.y) * 0.5});
        }
    }
    std::rotate(out.begin(), out.begin() + static_cast<long>(rng() % out.size()), out.end());
    if (rng() % 2) std::reverse(out.begin(), out.end());
    ring = std::move(out);
}

// A star of `points` plus a random count below `spread` points, with up to `holes` star holes,
// snapped to one of `grids` (0: not snapped).
Generated star_with_holes(std::mt19937_64& rng, int points, int spread, int holes,
                          std::span<const double> grids) {
    const double grid = grids[rng() % grids.size()];
    Generated g;
    g.outer = star(rng, {0, 0}, 0.6, 1.0, points + static_cast<int>(rng() % spread), grid);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), size(0.03, 0.15);
    std::vector<std::pair<Vec2d, double>> discs;
    const int wanted = static_cast<int>(rng() % (holes + 1));
    for (int attempt = 0; attempt < 40 && static_cast<int>(discs.size()) < wanted; ++attempt) {
        const Vec2d c{0.45 * unit(rng), 0.45 * unit(rng)};
        const double r = size(rng);
        if (std::hypot(c.x, c.y) + r > 0.4) continue;
        bool apart = true;
        for (const auto& [d, s] : discs)
            apart = apart && std::hypot(c.x - d.x, c.y - d.y) > r + s + 0.02;
        if (!apart) continue;
        discs.emplace_back(c, r);
        g.holes.push_back(star(rng, c, 0.3 * r, r, 3 + static_cast<int>(rng() % 12), grid));
    }
    mess_up(rng, g.outer);
    for (auto& h : g.holes) mess_up(rng, h);
    // Powers of two keep snapped points, midpoints and touching exactly where they were.
    const double scale = std::ldexp(1.0, static_cast<int>(rng() % 21) - 10);
    const double shift = (rng() % 2) ? 131072.0 : 0.0;
    auto place = [&](Ring& r) {
        for (auto& p : r) p = {p.x * scale + shift, p.y * scale + shift};
    };
    place(g.outer);
    for (auto& h : g.holes) place(h);
    return g;
}

Generated small_star_with_holes(std::mt19937_64& rng) {
    static const double grids[] = {0.0, 1.0 / 64, 1.0 / 1024};
    return star_with_holes(rng, 8, 56, 6, grids);
}

// Rings past the size at which the clipper indexes its nodes by place; a finer snap keeps
// nearly all of them simple.
Generated large_star_with_holes(std::mt19937_64& rng) {
    static const double grids[] = {0.0, 1.0 / 4096, 1.0 / 65536};
    return star_with_holes(rng, 90, 400, 12, grids);
}

// A k x k square (its border either as 4 corners or through every grid point) with unit cells
// taken out as holes: holes share edges and corners with each other and rest on the border.
Generated cell_holes(std::mt19937_64& rng, int min_k, int spread) {
    const int k = min_k + static_cast<int>(rng() % spread);
    const double fill = 0.1 + 0.5 * static_cast<double>(rng() % 1000) / 1000.0;
    Generated g;
    const double kd = k;
    if (rng() % 2) {
        g.outer = {{0, 0}, {kd, 0}, {kd, kd}, {0, kd}};
    } else {
        for (int i = 0; i < k; ++i) g.outer.push_back({double(i), 0});
        for (int i = 0; i < k; ++i) g.outer.push_back({kd, double(i)});
        for (int i = 0; i < k; ++i) g.outer.push_back({kd - i, kd});
        for (int i = 0; i < k; ++i) g.outer.push_back({0, kd - i});
    }
    std::uniform_real_distribution<double> roll(0.0, 1.0);
    for (int x = 0; x < k; ++x)
        for (int y = 0; y < k; ++y)
            if (roll(rng) < fill)
                g.holes.push_back({{double(x), double(y)},
                                   {x + 1.0, double(y)},
                                   {x + 1.0, y + 1.0},
                                   {double(x), y + 1.0}});
    std::rotate(g.outer.begin(), g.outer.begin() + static_cast<long>(rng() % g.outer.size()),
                g.outer.end());
    if (rng() % 2) std::reverse(g.outer.begin(), g.outer.end());
    for (auto& h : g.holes) {
        std::rotate(h.begin(), h.begin() + static_cast<long>(rng() % 4), h.end());
        if (rng() % 2) std::reverse(h.begin(), h.end());
    }
    std::shuffle(g.holes.begin(), g.holes.end(), rng);
    return g;
}

Generated few_cell_holes(std::mt19937_64& rng) {
    return cell_holes(rng, 2, 7);
}
// Enough cells that the merged ring is indexed by place, with many shared corners in it.
Generated many_cell_holes(std::mt19937_64& rng) {
    return cell_holes(rng, 9, 8);
}

// Snapping can make a generated ring cross itself or a hole cross its neighbour; such inputs
// are no polygon and are left out.
bool well_formed(const Generated& g) {
    std::vector<std::pair<Vec2d, Vec2d>> edges;
    auto add = [&](const Ring& r) {
        for (std::size_t i = 0; i < r.size(); ++i) edges.emplace_back(r[i], r[(i + 1) % r.size()]);
    };
    add(g.outer);
    for (const auto& h : g.holes) add(h);
    for (std::size_t i = 0; i < edges.size(); ++i)
        for (std::size_t j = i + 1; j < edges.size(); ++j) {
            const auto [a, b] = edges[i];
            const auto [c, d] = edges[j];
            if (orient(a, b, c) * orient(a, b, d) < 0 && orient(c, d, a) * orient(c, d, b) < 0)
                return false;
        }
    return true;
}

// One ring per line, "x y x y ...", exact to the last bit.
std::string describe(const Generated& g) {
    std::string out;
    auto ring = [&](const Ring& r) {
        char buf[64];
        for (const auto& p : r) {
            std::snprintf(buf, sizeof buf, "%.17g %.17g ", p.x, p.y);
            out += buf;
        }
        out += "\n";
    };
    ring(g.outer);
    for (const auto& h : g.holes) ring(h);
    return out;
}

double expected_area(const Generated& g) {
    double a = std::abs(ring_area(g.outer));
    for (const auto& h : g.holes) a -= std::abs(ring_area(h));
    return a;
}

void run_family(Generated (*make)(std::mt19937_64&), std::uint64_t seed, int count) {
    std::mt19937_64 rng(seed);
    int judged = 0;
    for (int k = 0; k < count; ++k) {
        const Generated g = make(rng);
        if (!well_formed(g)) continue;
        ++judged;
        const auto flat = flatten(g.outer, g.holes);
        const auto tris = triangulation::safe_earcut(flat.coords, flat.hole_starts, 2);
        ASSERT_TRUE(tris.has_value()) << "polygon " << k << ": " << tris.error() << "\n"
                                      << describe(g);
        ASSERT_TRUE(sound_triangulation(flat.points, *tris, expected_area(g)))
            << "polygon " << k << "\n"
            << describe(g);
    }
    // Nearly all generated polygons are well formed; the check above must not hollow out the run.
    EXPECT_GT(judged, count * 9 / 10);
}

TEST(PolygonTriangulationRandom, StarsWithHolesCoverExactly) {
    run_family(small_star_with_holes, 20261216, 3000);
}

TEST(PolygonTriangulationRandom, TouchingCellHolesCoverExactly) {
    run_family(few_cell_holes, 4242, 1500);
}

TEST(PolygonTriangulationRandom, LargeStarsWithHolesCoverExactly) {
    run_family(large_star_with_holes, 7171, 300);
}

TEST(PolygonTriangulationRandom, ManyTouchingCellHolesCoverExactly) {
    run_family(many_cell_holes, 5151, 150);
}

// The ring as the clipper sees it before judging crossings: consecutive repeats and the tips of
// zero-width spikes taken out until none is left.
Ring without_spikes(Ring ring) {
    bool changed = true;
    while (changed && ring.size() >= 3) {
        changed = false;
        for (std::size_t i = 0; i < ring.size() && ring.size() >= 3; ++i) {
            const Vec2d p = ring[(i + ring.size() - 1) % ring.size()], q = ring[i],
                        r = ring[(i + 1) % ring.size()];
            const bool repeat = q.x == r.x && q.y == r.y;
            const bool spike = !repeat && !(q.x == p.x && q.y == p.y) && orient(p, q, r) == 0 &&
                               (p.x - q.x) * (r.x - q.x) + (p.y - q.y) * (r.y - q.y) > 0.0;
            if (repeat || spike) {
                ring.erase(ring.begin() + static_cast<long>(i));
                changed = true;
            }
        }
    }
    return ring;
}

// Whether two edges cross at a point that is no vertex of the ring.
bool crosses_between_vertices(const Ring& ring) {
    const std::size_t n = ring.size();
    auto on_segment = [](Vec2d a, Vec2d b, Vec2d v) {
        return orient(a, b, v) == 0 && std::min(a.x, b.x) <= v.x && v.x <= std::max(a.x, b.x) &&
               std::min(a.y, b.y) <= v.y && v.y <= std::max(a.y, b.y);
    };
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const Vec2d a = ring[i], b = ring[(i + 1) % n], c = ring[j], d = ring[(j + 1) % n];
            if (orient(a, b, c) * orient(a, b, d) >= 0 || orient(c, d, a) * orient(c, d, b) >= 0)
                continue;
            bool at_vertex = false;
            for (const Vec2d v : ring)
                at_vertex = at_vertex || (on_segment(a, b, v) && on_segment(c, d, v));
            if (!at_vertex) return true;
        }
    return false;
}

// Random rings on a coarse grid cross themselves often: every ring with two edges crossing
// between vertices is refused, and every other ring gives triangles that do not overlap.
TEST(PolygonTriangulationRandom, CrossingRingsAreRefused) {
    std::mt19937_64 rng(99);
    int crossing = 0, meshed = 0;
    for (int k = 0; k < 3000; ++k) {
        Ring ring;
        const int m = 4 + static_cast<int>(rng() % 40);
        for (int i = 0; i < m; ++i)
            ring.push_back({static_cast<double>(rng() % 9), static_cast<double>(rng() % 9)});
        const auto flat = flatten(ring, {});
        const auto tris = triangulation::safe_earcut(flat.coords, {}, 2);
        if (crosses_between_vertices(without_spikes(ring))) {
            ++crossing;
            ASSERT_FALSE(tris.has_value()) << "ring " << k << "\n" << describe({ring, {}});
            EXPECT_TRUE(tris.error().starts_with("polygon ring intersects itself: "))
                << tris.error();
            continue;
        }
        if (!tris) continue;
        ++meshed;
        ASSERT_TRUE(sound_triangulation(flat.points, *tris, std::nullopt)) << "ring " << k << "\n"
                                                                           << describe({ring, {}});
    }
    EXPECT_GT(crossing, 1000);
    EXPECT_GT(meshed, 10);
}

} // namespace
