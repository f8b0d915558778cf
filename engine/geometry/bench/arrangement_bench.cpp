// kernel-arrangement: the time of one arrangement for two 16-sided cylinders crossing at right
// angles, and for a host of about a thousand triangles against 50 box cutters through it.
#include "bench_registry.hpp"
#include "bench_shapes.hpp"
#include "median_time.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kernel/arrangement/binary.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

namespace kernel = tessik::geometry::kernel;
using kernel::Point3;
using kernel::Soup;

using tessik::bench::shapes::box;
using tessik::bench::shapes::cylinder;
using tessik::bench::shapes::subdivided_box;

using tessik::bench::median_ms;

// Times the arrangement kernel on two fixed scenes, a crossing pair of cylinders and a box pierced
// by a grid of cutters, and prints times with piece counts. Each timed run first loads default
// budget values through unlimited, so runs start alike. The arrangement is assigned to a variable
// outside the lambda, so the counts printed come from the last run.
void unlimited() {
    kernel::budget::ThreadValues v;
    kernel::budget::load_values(v);
}

int run(std::span<const std::string> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench kernel-arrangement\n");
        return 2;
    }
    // Each has 32 side triangles and 28 in its two caps, so 120 for the pair.
    const Soup zc = cylinder(16, 0.5, 1.0, 2), xc = cylinder(16, 0.5, 1.0, 0);
    kernel::arrangement::Arrangement pair;
    const double pair_ms = median_ms(21, [&] {
        unlimited();
        pair = kernel::arrangement::binary::arrange(zc, xc);
    });

    // Six faces of 9 x 9 quads with two triangles each make 972.
    const Soup host = subdivided_box({0, 0, 0}, {10, 10, 10}, 9);
    std::vector<Soup> cutters;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 5; ++j) {
            // Cutters are 0.55 by 0.6 on a pitch of 0.95 by 1.9, so they never touch. They stay
            // inside the host in x and y, reaching 9.6 and 8.9 of 10.
            const double x = 0.5 + i * 0.95, y = 0.7 + j * 1.9;
            // From -1 to 11 in z, past both ends of the host, so no cutter face lies on a host
            // face there.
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
