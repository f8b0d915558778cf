// tessik-bench bspline_surface [REPEATS]: surface points per second of the advanced-face B-spline
// grid, for a bicubic 6 x 6 net at the Medium grid (24 x 24 segments) and a rational biquadratic
// one (weighted quarter cylinder rows).
#include "advanced_face/bspline.hpp"
#include "bench_registry.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace bs = tessik::geometry::advanced_face::bspline;
using tessik::geometry::Vec3d;

// Calls grid the given number of times and adds up the point counts it returns. The printed total
// also keeps the results in use.
template <class F>
void measure(const char* name, std::size_t repeats, F&& grid) {
    std::size_t points = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < repeats; ++i) points += grid();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s_points: %zu\n", name, points);
    std::printf("%s_points_per_second: %.0f\n", name, s > 0 ? double(points) / s : 0.0);
}

int run(std::span<const std::string> args) {
    // Text that is not a number reads as 0, which means no calls and a total of 0 points.
    const std::size_t repeats = args.empty() ? 2000 : std::strtoull(args[0].c_str(), nullptr, 10);
    std::vector<std::vector<Vec3d>> net(6);
    for (std::size_t r = 0; r < 6; ++r) {
        for (std::size_t c = 0; c < 6; ++c) {
            // Rows and columns lie on a unit grid in x and y, while the sine gives uneven heights
            // and so a curved surface.
            net[r].push_back({double(r), double(c), std::sin(double(r * c))});
        }
    }
    // Six control points of degree 3 need 6 + 3 + 1 = 10 knots. The end values appear four times
    // so that the surface reaches the border of the net.
    const std::vector<double> cubic{0, 0, 0, 0, 1, 2, 3, 3, 3, 3};
    measure("bicubic_6x6", repeats, [&] {
        auto g = bs::tessellate_bspline_surface(3, 3, net, cubic, cubic, nullptr, 24, 24);
        return g ? g->positions.size() / 3 : 0;
    });
    // The cosine of 45 degrees is the middle weight that makes a quadratic through (1, 0), (1, 1)
    // and (0, 1) an exact quarter circle.
    const double h = std::sqrt(0.5);
    std::vector<std::vector<Vec3d>> cyl;
    std::vector<std::vector<double>> w;
    for (const Vec3d a : {Vec3d{1, 0, 0}, Vec3d{1, 1, 0}, Vec3d{0, 1, 0}}) {
        cyl.push_back({a, {a.x, a.y, 1}, {a.x, a.y, 2}});
        // Only the corner row (1, 1) has equal x and y, so it alone gets the weight h; the two end
        // rows keep 1.
        const double wi = a.x == a.y ? h : 1.0;
        w.push_back({wi, wi, wi});
    }
    const std::vector<double> quad{0, 0, 0, 1, 1, 1};
    measure("rational_biquadratic_3x3", repeats, [&] {
        auto g = bs::tessellate_bspline_surface(2, 2, cyl, quad, quad, &w, 24, 24);
        return g ? g->positions.size() / 3 : 0;
    });
    return 0;
}

const tessik::bench::BenchRegistration REGISTRATION{"bspline_surface", "bspline_surface [REPEATS]",
                                                    run};

} // namespace
