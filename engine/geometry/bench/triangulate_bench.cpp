// tessik-bench triangulate: triangles per second of the guarded ear-clipping path on generated
// rings of 10, 100 and 10,000 points, each without and with holes.
#include "bench_registry.hpp"
#include "tessik/geometry/triangulation.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

struct Polygon {
    std::vector<double> coords;
    std::vector<std::size_t> hole_starts;
};

// A star with alternating radii (every other corner reflex); with holes, small octagons on a
// circle well inside the inner radius, one per hundred outer points (at least one).
Polygon make_polygon(std::size_t n, bool holes) {
    Polygon p;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        const double r = i % 2 == 0 ? 100.0 : 80.0;
        p.coords.push_back(r * std::cos(a));
        p.coords.push_back(r * std::sin(a));
    }
    if (!holes) return p;
    const std::size_t count = std::max<std::size_t>(1, n / 100);
    const double ring = count == 1 ? 0.0 : 50.0;
    const double size = std::min(10.0, 0.4 * 2 * M_PI * ring / static_cast<double>(count) +
                                           (count == 1 ? 10.0 : 0.0));
    for (std::size_t h = 0; h < count; ++h) {
        p.hole_starts.push_back(p.coords.size() / 2);
        const double b = 2 * M_PI * static_cast<double>(h) / static_cast<double>(count);
        const double cx = ring * std::cos(b), cy = ring * std::sin(b);
        for (int k = 0; k < 8; ++k) {
            const double a = 2 * M_PI * k / 8.0;
            p.coords.push_back(cx + size * std::cos(a));
            p.coords.push_back(cy + size * std::sin(a));
        }
    }
    return p;
}

int run(std::span<const std::string>) {
    using Clock = std::chrono::steady_clock;
    for (const std::size_t n : {std::size_t{10}, std::size_t{100}, std::size_t{10000}}) {
        for (const bool holes : {false, true}) {
            const Polygon p = make_polygon(n, holes);
            std::size_t triangles = 0, runs = 0;
            const auto start = Clock::now();
            double seconds = 0.0;
            do {
                auto r = tessik::geometry::triangulation::safe_earcut(p.coords, p.hole_starts, 2);
                if (!r) {
                    std::fprintf(stderr, "tessik-bench triangulate: %zu points failed: %s\n", n,
                                 r.error().c_str());
                    return 1;
                }
                triangles += r->size() / 3;
                ++runs;
                seconds = std::chrono::duration<double>(Clock::now() - start).count();
            } while (seconds < 0.3);
            const char* kind = holes ? "holes" : "plain";
            std::printf("triangulate_%zu_%s_holes: %zu\n", n, kind, p.hole_starts.size());
            std::printf("triangulate_%zu_%s_triangles: %zu\n", n, kind, triangles / runs);
            std::printf("triangulate_%zu_%s_triangles_per_second: %.0f\n", n, kind,
                        static_cast<double>(triangles) / seconds);
        }
    }
    return 0;
}

const tessik::bench::BenchRegistration
    REGISTRATION("triangulate",
                 "(no arguments): triangles per second on rings of 10, 100 and 10000 points", run);

} // namespace
