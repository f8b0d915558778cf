// kernel-arrangement: the time of one arrangement for two 16-sided cylinders crossing at right
// angles, and for a host of about a thousand triangles against 50 box cutters through it.
#include "bench_registry.hpp"
#include "median_time.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "tessik/geometry/kernel/arrangement/binary.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

namespace kernel = tessik::geometry::kernel;
using kernel::Point3;
using kernel::Soup;

// An n-sided prism of radius r about the axis `axis` (0 x, 1 y, 2 z), from -h to h.
Soup cylinder(int n, double r, double h, int axis) {
    const auto at = [&](double a, double z) {
        Point3 p{r * std::cos(a), r * std::sin(a), z};
        if (axis == 0) return Point3{p[2], p[0], p[1]};
        if (axis == 1) return Point3{p[1], p[2], p[0]};
        return p;
    };
    Soup s;
    for (int k = 0; k < n; ++k) {
        const double a0 = 2 * std::numbers::pi * k / n, a1 = 2 * std::numbers::pi * (k + 1) / n;
        s.push_back({at(a0, -h), at(a1, -h), at(a1, h)});
        s.push_back({at(a0, -h), at(a1, h), at(a0, h)});
    }
    for (int k = 1; k + 1 < n; ++k) {
        const double a0 = 0, a1 = 2 * std::numbers::pi * k / n,
                     a2 = 2 * std::numbers::pi * (k + 1) / n;
        s.push_back({at(a0, -h), at(a2, -h), at(a1, -h)});
        s.push_back({at(a0, h), at(a1, h), at(a2, h)});
    }
    return s;
}

// The box [lo, hi] with every face split into n x n quads of two triangles, wound outward.
Soup subdivided_box(const Point3& lo, const Point3& hi, int n) {
    const auto coord = [&](int k, int i) { return lo[k] + (hi[k] - lo[k]) * i / n; };
    Soup s;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    const auto p = [&](int di, int dj) {
                        Point3 q;
                        q[axis] = side ? hi[axis] : lo[axis];
                        q[u] = coord(u, i + di);
                        q[v] = coord(v, j + dj);
                        return q;
                    };
                    // (u, v, axis) is right-handed: counter-clockwise in (u, v) faces +axis.
                    if (side) {
                        s.push_back({p(0, 0), p(1, 0), p(1, 1)});
                        s.push_back({p(0, 0), p(1, 1), p(0, 1)});
                    } else {
                        s.push_back({p(0, 0), p(1, 1), p(1, 0)});
                        s.push_back({p(0, 0), p(0, 1), p(1, 1)});
                    }
                }
        }
    return s;
}

Soup box(const Point3& lo, const Point3& hi) {
    return subdivided_box(lo, hi, 1);
}

using tessik::bench::median_ms;

void unlimited() {
    kernel::budget::ThreadValues v;
    kernel::budget::load_values(v);
}

int run(std::span<const std::string> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench kernel-arrangement\n");
        return 2;
    }
    const Soup zc = cylinder(16, 0.5, 1.0, 2), xc = cylinder(16, 0.5, 1.0, 0);
    kernel::arrangement::Arrangement pair;
    const double pair_ms = median_ms(21, [&] {
        unlimited();
        pair = kernel::arrangement::binary::arrange(zc, xc);
    });

    const Soup host = subdivided_box({0, 0, 0}, {10, 10, 10}, 9);
    std::vector<Soup> cutters;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 5; ++j) {
            const double x = 0.5 + i * 0.95, y = 0.7 + j * 1.9;
            cutters.push_back(box({x, y, -1}, {x + 0.55, y + 0.6, 11}));
        }
    kernel::arrangement::Arrangement cut;
    const double cut_ms = median_ms(5, [&] {
        unlimited();
        cut = kernel::arrangement::binary::arrange_components(host, cutters);
    });

    std::printf("cylinders_triangles: %zu\n", zc.size() + xc.size());
    std::printf("cylinders_pieces: %zu\n", pair.a_tris.size() + pair.b_tris.size());
    std::printf("cylinders_nonconforming: %zu\n", pair.nonconforming);
    std::printf("cylinders_ms: %.3f\n", pair_ms);
    std::printf("host_triangles: %zu\n", host.size());
    std::printf("host_cutters: %zu\n", cutters.size());
    std::printf("host_pieces: %zu\n", cut.a_tris.size() + cut.b_tris.size());
    std::printf("host_nonconforming: %zu\n", cut.nonconforming);
    std::printf("host_ms: %.3f\n", cut_ms);
    return 0;
}

const tessik::bench::BenchRegistration registration("kernel-arrangement", "", run);

} // namespace
