// tessik-bench retriangulate: source triangles re-triangulated per second with 5 and with 50
// constraint segments each, and the predicate escalations (work units charged when a question
// leaves the cached and interval stages) per triangle. Constraints are short random segments in
// the triangle's plane, with every proper crossing given as a loose line-plane point, as the
// arrangement hands them over.
#include "bench_registry.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernel/predicates.hpp"
#include "kernel/retriangulate/triangulate.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;
using retriangulate::RetriInput;

// The source triangle lies in the plane z = 0.25 x + 0.5 y + 1, so points of the plane are exact
// on a 2^-10 grid; off the grid the crossings have no fixed-width form and escalate to the
// rational stage.
Point3 on_plane(double x, double y) {
    return {x, y, 0.25 * x + 0.5 * y + 1};
}

std::vector<RetriInput> inputs(std::size_t count, int constraints, bool on_grid,
                               std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0), offset(-0.08, 0.08);
    const auto grid = [&](double v) { return on_grid ? std::round(v * 1024) / 1024 : v; };
    std::vector<RetriInput> out;
    out.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        RetriInput in;
        in.corners = {on_plane(0, 0), on_plane(8, 0), on_plane(0, 8)};
        std::vector<std::pair<Point3, Point3>> segs;
        while (static_cast<int>(segs.size()) < constraints) {
            double s = unit(rng), t = unit(rng);
            if (s + t > 1) s = 1 - s, t = 1 - t;
            const double x = grid(8 * s), y = grid(8 * t);
            const double x2 = grid(x + offset(rng) * 8), y2 = grid(y + offset(rng) * 8);
            if (x2 < 0 || y2 < 0 || x2 + y2 > 8 || (x2 == x && y2 == y)) continue;
            segs.push_back({on_plane(x, y), on_plane(x2, y2)});
        }
        for (std::size_t i = 0; i < segs.size(); ++i) {
            in.constraints.push_back({Explicit{segs[i].first}, Explicit{segs[i].second}});
            for (std::size_t j = 0; j < i; ++j) {
                const auto& [a, b] = segs[i];
                const auto& [c, d] = segs[j];
                const Sign s1 = predicates::orient2d(a, b, c, 2),
                           s2 = predicates::orient2d(a, b, d, 2);
                const Sign s3 = predicates::orient2d(c, d, a, 2),
                           s4 = predicates::orient2d(c, d, b, 2);
                if (s1 == Sign::Zero || s2 == Sign::Zero || s1 == s2 || s3 == Sign::Zero ||
                    s4 == Sign::Zero || s3 == s4)
                    continue;
                in.points.push_back(Lpi{a, b, c, d, {c[0], c[1], c[2] + 1}});
            }
        }
        out.push_back(std::move(in));
    }
    return out;
}

void measure(std::size_t count, int constraints, bool on_grid) {
    const std::vector<RetriInput> work = inputs(count, constraints, on_grid, 33 + constraints);
    const std::string name = std::to_string(constraints) + (on_grid ? "" : "_off_grid");
    budget::COUNT = 0;
    std::size_t pieces = 0;
    std::uint64_t unhonoured = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const RetriInput& in : work) {
        Interner interner;
        if (const auto mesh = retriangulate::triangulate(in, interner)) {
            pieces += mesh->tris.size();
            unhonoured += mesh->unhonoured;
        }
    }
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double n = static_cast<double>(count);
    const char* tag = name.c_str();
    std::printf("triangles_per_s_%s: %.0f\n", tag, n / s);
    std::printf("escalations_per_triangle_%s: %.2f\n", tag, static_cast<double>(budget::COUNT) / n);
    std::printf("pieces_per_triangle_%s: %.1f\n", tag, static_cast<double>(pieces) / n);
    std::printf("unhonoured_%s: %llu\n", tag, static_cast<unsigned long long>(unhonoured));
}

int run(std::span<const std::string> args) {
    std::size_t n = 2000;
    if (args.size() == 1)
        n = std::stoul(args[0]);
    else if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench retriangulate [TRIANGLES]\n");
        return 2;
    }
    std::printf("triangles: %zu\n", n);
    measure(n, 5, true);
    measure(n / 10 + 1, 50, true);
    measure(n, 5, false);
    measure(n / 10 + 1, 50, false);
    return 0;
}

const tessik::bench::BenchRegistration registration("retriangulate", "[TRIANGLES]", run);

} // namespace
