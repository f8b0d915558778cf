// tessik-bench triangulate: triangles per second of the guarded ear-clipping path on generated
// rings of 10, 100 and 10,000 points, each without and with holes.
// tessik-bench triangulate-work: time, charged work and outcome of one triangulation of rings
// that cost a naive ear clipper quadratic time: the unit square listed over and over, a star and
// a comb, at 1,000 to 100,000 points, and a star with an octagon hole per 50 of its points.
#include "bench_registry.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "triangulation.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The coordinates are flat x, y pairs with the outer ring first. Entries of hole_starts count
// points, not doubles, and each marks where a hole begins.
struct Polygon {
    std::vector<double> coords;
    std::vector<std::size_t> hole_starts;
};

// A star with alternating radii (every other corner reflex); with holes, small octagons on a
// circle well inside the inner radius, one per `per_hole` outer points (at least one).
Polygon make_polygon(std::size_t n, bool holes, std::size_t per_hole = 100) {
    Polygon p;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        // An inner corner is reflex only while 80 is less than 100 cos(2 pi / n). At n = 10 that
        // bound is about 80.9, so the corners are just reflex; at n = 8 it is 70.7 and they would
        // be convex.
        const double r = i % 2 == 0 ? 100.0 : 80.0;
        p.coords.push_back(r * std::cos(a));
        p.coords.push_back(r * std::sin(a));
    }
    if (!holes) return p;
    // With the default of 100, rings of 10 and 100 points get one hole and 10000 points get 100.
    // With 50, a ring of 1000 gets 20.
    const std::size_t count = std::max<std::size_t>(1, n / per_hole);
    const double ring = count == 1 ? 0.0 : 50.0;
    // A lone hole sits at the centre with radius 10, since the first term is then zero. With 100
    // holes the centres are about 3.14 apart and the radius is about 1.26, so neighbours stay
    // clear of each other. The cap of 10 keeps holes within 60 of the centre, inside the inner
    // radius of 80.
    const double size = std::min(10.0, 0.4 * 2 * M_PI * ring / static_cast<double>(count) +
                                           (count == 1 ? 10.0 : 0.0));
    for (std::size_t h = 0; h < count; ++h) {
        // Recorded before the hole's points are appended. With 100 outer points the first hole
        // starts at 100, and each further hole starts 8 later.
        p.hole_starts.push_back(p.coords.size() / 2);
        const double b = 2 * M_PI * static_cast<double>(h) / static_cast<double>(count);
        const double cx = ring * std::cos(b), cy = ring * std::sin(b);
        // The octagon winds the same way as the outer ring, so hole_starts alone tells the two
        // apart.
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
            // At least one triangulation runs, so runs and seconds are valid divisors. Short rings
            // repeat until 0.3 s have passed, which lifts them above the resolution of the clock.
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
            // A full triangulation has n - 2 triangles, so 8 for the plain ring of 10. A hole adds
            // its own points plus 2, so the same ring with one octagon has 18.
            std::printf("triangulate_%zu_%s_triangles: %zu\n", n, kind, triangles / runs);
            std::printf("triangulate_%zu_%s_triangles_per_second: %.0f\n", n, kind,
                        static_cast<double>(triangles) / seconds);
        }
    }
    return 0;
}

// The four corners of the unit square, listed n / 4 times over.
std::vector<double> repeated_square(std::size_t n) {
    static constexpr double CORNERS[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    std::vector<double> coords;
    coords.reserve(2 * n);
    // The index wraps every four points, so 1000 points make 250 laps over the same four
    // positions, with edges and corners that coincide exactly.
    for (std::size_t i = 0; i < n; ++i) {
        coords.push_back(CORNERS[2 * (i % 4)]);
        coords.push_back(CORNERS[2 * (i % 4) + 1]);
    }
    return coords;
}

// A comb of n / 4 teeth, each tooth 100 times as tall as it is wide.
std::vector<double> comb(std::size_t n) {
    // The base adds two points to the four of each tooth, so n = 1000 gives 250 teeth and 1002
    // points.
    const std::size_t teeth = std::max<std::size_t>(1, n / 4);
    std::vector<double> coords{0, 0, 2.0 * static_cast<double>(teeth), 0};
    // The base runs left to right, so the teeth are laid from right to left to close the ring
    // counter-clockwise. The test decrements after comparing, so t goes from teeth - 1 down to 0
    // without wrapping the unsigned counter.
    for (std::size_t t = teeth; t-- > 0;) {
        const double x = 2.0 * static_cast<double>(t);
        // Traces the tooth's top from x + 2 to x + 1, drops from 101 to 1, then crosses the gap to
        // x. The next tooth starts at (x, 101), which makes its right wall. For t = 0 the last
        // point is (0, 1), directly above the ring's first point.
        for (const double v : {x + 2, 101.0, x + 1, 101.0, x + 1, 1.0, x, 1.0}) coords.push_back(v);
    }
    return coords;
}

int run_work(std::span<const std::string> args) {
    using Clock = std::chrono::steady_clock;
    namespace resource = tessik::geometry::resource;
    // Sizes above this are skipped, so a value under 1000 runs none of them.
    const std::size_t largest =
        args.empty() ? 100000
                     : static_cast<std::size_t>(std::strtoull(args[0].c_str(), nullptr, 10));
    // The maker is a plain function pointer, so the lambdas in the table must stay free of
    // captures.
    struct Kind {
        const char* name;
        Polygon (*make)(std::size_t);
    };
    const Kind kinds[] = {{"repeated_square",
                           [](std::size_t n) {
                               return Polygon{repeated_square(n), {}};
                           }},
                          {"star", [](std::size_t n) { return make_polygon(n, false); }},
                          {"comb",
                           [](std::size_t n) {
                               return Polygon{comb(n), {}};
                           }},
                          {"star_holes", [](std::size_t n) { return make_polygon(n, true, 50); }}};
    for (const Kind& kind : kinds) {
        // The optional second argument must equal a name in the table exactly; any other text
        // selects no kind.
        if (args.size() > 1 && args[1] != kind.name) continue;
        for (const std::size_t n :
             {std::size_t{1000}, std::size_t{10000}, std::size_t{20000}, std::size_t{100000}}) {
            if (n > largest) continue;
            const Polygon polygon = kind.make(n);
            // A new account for each polygon keeps the work figure to that one triangulation.
            const auto account = resource::ExecutionAccount::create(resource::Limits::unlimited());
            const auto start = Clock::now();
            // The triangulation runs inside this account's scope, and its work is read from the
            // same account below. The polygon was built before the clock started, so its cost is
            // left out.
            const auto result = account.source_scope([&] {
                return tessik::geometry::triangulation::safe_earcut(polygon.coords,
                                                                    polygon.hole_starts, 2);
            });
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::printf("triangulate_work_%s_%zu_ms: %.2f\n", kind.name, n, ms);
            std::printf(
                "triangulate_work_%s_%zu_work: %llu\n", kind.name, n,
                static_cast<unsigned long long>(account.used(tessik::core::Dimension::Work)));
            // A refusal is one of the outcomes being measured, so it is printed with its time and
            // work and the loop goes on. In run, by contrast, a failed triangulation ends the
            // benchmark.
            if (result)
                std::printf("triangulate_work_%s_%zu_triangles: %zu\n", kind.name, n,
                            result->size() / 3);
            else
                std::printf("triangulate_work_%s_%zu_refused: %s\n", kind.name, n,
                            result.error().c_str());
        }
    }
    return 0;
}

const tessik::bench::BenchRegistration WORK_REGISTRATION(
    "triangulate-work",
    "[largest size [kind]]: time, charged work and outcome of one triangulation of a "
    "repeated square, a star, a comb and a star with a hole per 50 points, of 1000 to 100000 "
    "points (kind: repeated_square, star, comb or star_holes)",
    run_work);

const tessik::bench::BenchRegistration
    REGISTRATION("triangulate",
                 "(no arguments): triangles per second on rings of 10, 100 and 10000 points", run);

} // namespace
