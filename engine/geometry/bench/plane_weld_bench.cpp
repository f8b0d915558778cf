// tessik-bench plane-weld: plane-weld promotion per operand pair, a wall and 20 window cutters
// whose faces lie a hair inside the wall's faces. Once with the wall as a plain box, once with
// its faces tessellated into a grid of 3072 triangles.
#include "bench_registry.hpp"

#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/kernel/plane_weld/promotion.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace kernel = tessik::geometry::kernel;
using kernel::Point3;
using kernel::Soup;

// Corner i of a box: x from bit 0, y from bit 1, z from bit 2; quads counter-clockwise outside.
constexpr int QUADS[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

// The box [lo, hi] with each face split into n x n quads.
Soup box(const Point3& lo, const Point3& hi, int n) {
    Soup s;
    const auto corner = [&](int i) {
        return Point3{i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]};
    };
    const auto lerp = [](const Point3& a, const Point3& b, double t) {
        return Point3{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
    };
    for (const auto& q : QUADS) {
        const Point3 c0 = corner(q[0]), c1 = corner(q[1]), c3 = corner(q[3]);
        const auto at = [&](int i, int j) {
            // Power-of-two steps keep shared grid corners bit-identical.
            const Point3 u = lerp(c0, c1, double(i) / n);
            const Point3 v = lerp(c0, c3, double(j) / n);
            return Point3{u[0] + v[0] - c0[0], u[1] + v[1] - c0[1], u[2] + v[2] - c0[2]};
        };
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                s.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                s.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
            }
    }
    return s;
}

template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

struct Figures {
    double ms = 0;
    std::size_t moved = 0;
};

template <bool subtract>
Figures measure(const Soup& wall, const std::vector<Soup>& cutters) {
    Figures out;
    std::vector<Soup> work = cutters;
    out.ms = median_ms(9, [&] {
        out.moved = 0;
        for (std::size_t i = 0; i < cutters.size(); ++i) {
            kernel::budget::load_values({});
            kernel::budget::begin();
            work[i] = cutters[i];
            out.moved += kernel::plane_weld::promotion::promote<subtract>(work[i], wall);
        }
    });
    return out;
}

int run(std::span<const std::string>) {
    // A wall 20 x 0.25 x 3 (dimensions on the 2^-16 grid) and 20 windows through it whose
    // faces along y lie 2^-17 inside the wall's faces.
    const double hair = 0x1p-17;
    std::vector<Soup> cutters;
    for (int i = 0; i < 20; ++i) {
        const double x = 0.25 + i;
        cutters.push_back(box({x, hair, 1}, {x + 0.5, 0.25 - hair, 2.25}, 1));
    }
    const std::pair<const char*, int> walls[] = {{"box", 1}, {"tessellated", 16}};
    for (const auto& [name, n] : walls) {
        const Soup wall = box({0, 0, 0}, {20, 0.25, 3}, n);
        const Figures plain = measure<false>(wall, cutters);
        const Figures cut = measure<true>(wall, cutters);
        const double pairs = double(cutters.size());
        std::printf("plane_weld_%s_wall_triangles: %zu\n", name, wall.size());
        std::printf("plane_weld_%s_pairs: %zu\n", name, cutters.size());
        std::printf("plane_weld_%s_moved_corners: %zu\n", name, plain.moved);
        std::printf("plane_weld_%s_plain_us_per_pair: %.1f\n", name, 1000 * plain.ms / pairs);
        std::printf("plane_weld_%s_subtract_moved_corners: %zu\n", name, cut.moved);
        std::printf("plane_weld_%s_subtract_us_per_pair: %.1f\n", name, 1000 * cut.ms / pairs);
    }
    kernel::budget::load_values({});
    return 0;
}

const tessik::bench::BenchRegistration registration("plane-weld", "", run);

} // namespace
