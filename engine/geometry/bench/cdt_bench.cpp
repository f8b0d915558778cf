// tessik-bench cdt: time and Steiner count of the refined constrained Delaunay triangulation
// of a wavy ring of 100, 1,000 and 10,000 vertices, and of a 2,000-vertex ring with 20 holes;
// also the plain constrained triangulation of the same rings.
#include "bench_registry.hpp"
#include "cdt.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using tessik::geometry::Vec2d;
namespace cdt = tessik::geometry::cdt;

// A ring whose radius wavers (every corner shallow, many skinny triangles to refine).
std::vector<Vec2d> wavy_ring(std::size_t n, double radius, Vec2d centre, bool clockwise) {
    std::vector<Vec2d> ring;
    ring.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        // The radius follows seven sine waves of 5 percent, and odd vertices are pushed out by a
        // further 2 percent. For a radius of 100 it stays between 95 and 107.
        const double r = radius * (1.0 + 0.05 * std::sin(7.0 * a) + 0.02 * (i % 2));
        // Negating the y offset mirrors the ring and so reverses its winding. Outer rings are
        // built counter-clockwise and holes clockwise.
        const double s = clockwise ? -1.0 : 1.0;
        ring.push_back({centre.x + r * std::cos(a), centre.y + s * r * std::sin(a)});
    }
    return ring;
}

// One input for both triangulations, with the name that goes into its printed keys. holes may be
// empty.
struct Case {
    std::string name;
    std::vector<Vec2d> outer;
    std::vector<std::vector<Vec2d>> holes;
};

// Counts the input vertices of the outline and its holes together, 2000 + 20 * 20 = 2400 for the
// last case. run subtracts this from the refined point count to get the added points.
std::size_t vertices(const Case& c) {
    std::size_t n = c.outer.size();
    for (const auto& h : c.holes) n += h.size();
    return n;
}

int run(std::span<const std::string>) {
    using Clock = std::chrono::steady_clock;
    std::vector<Case> cases;
    for (const std::size_t n : {std::size_t{100}, std::size_t{1000}, std::size_t{10000}})
        cases.push_back({"ring_" + std::to_string(n), wavy_ring(n, 100.0, {0, 0}, false), {}});
    {
        Case c{"ring_2000_holes_20", wavy_ring(2000, 100.0, {0, 0}, false), {}};
        for (int h = 0; h < 20; ++h) {
            // Hole centres lie 18 degrees apart on a circle of radius 60, about 18.8 from each
            // other. A hole reaches at most 6 * 1.07 = 6.42 from its centre, so the holes neither
            // touch each other nor the outer ring, whose radius is at least 95.
            const double b = 2 * M_PI * h / 20.0;
            c.holes.push_back(wavy_ring(20, 6.0, {60.0 * std::cos(b), 60.0 * std::sin(b)}, true));
        }
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        const std::size_t n = vertices(c);
        // Each case is timed once in both forms on the same rings, the plain one first, so the
        // difference shows what refinement costs.
        for (const bool refined : {false, true}) {
            const auto start = Clock::now();
            const auto r = refined ? cdt::triangulate_refined(c.outer, c.holes)
                                   : cdt::triangulate_constrained(c.outer, c.holes);
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            const char* form = refined ? "refined" : "constrained";
            // A declined case prints only this mark, without a time, and the remaining cases still
            // run.
            if (!r) {
                std::printf("cdt_%s_%s_declined: 1\n", form, c.name.c_str());
                continue;
            }
            std::printf("cdt_%s_%s_ms: %.3f\n", form, c.name.c_str(), ms);
            std::printf("cdt_%s_%s_triangles: %zu\n", form, c.name.c_str(), r->indices.size() / 3);
            if (refined) {
                // Points beyond the n input vertices are the Steiner points. The limit printed
                // next is computed from the same n, so the two can be compared directly.
                std::printf("cdt_refined_%s_steiner: %zu\n", c.name.c_str(), r->points.size() - n);
                std::printf("cdt_refined_%s_steiner_limit: %u\n", c.name.c_str(),
                            cdt::steiner_limit(n));
            }
        }
    }
    return 0;
}

const tessik::bench::BenchRegistration REGISTRATION(
    "cdt",
    "(no arguments): time and Steiner count of the refined constrained Delaunay "
    "triangulation of rings of 100, 1000 and 10000 vertices and of 2000 vertices with 20 holes",
    run);

} // namespace
