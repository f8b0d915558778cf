// tessik-bench plane-weld: plane-weld promotion per operand pair, a wall and 20 window cutters
// whose faces lie a hair inside the wall's faces. Once with the wall as a plain box, once with
// its faces tessellated into a grid of 3072 triangles.
#include "bench_registry.hpp"
#include "bench_shapes.hpp"

#include "kernel/plane_weld/promotion.hpp"
#include "tessik/geometry/kernel/budget.hpp"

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
using tessik::bench::shapes::subdivided_box;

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
        cutters.push_back(subdivided_box({x, hair, 1}, {x + 0.5, 0.25 - hair, 2.25}, 1));
    }
    const std::pair<const char*, int> walls[] = {{"box", 1}, {"tessellated", 16}};
    for (const auto& [name, n] : walls) {
        const Soup wall = subdivided_box({0, 0, 0}, {20, 0.25, 3}, n);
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
