// void-faceted-cutters: the time the whole opening cascade takes to cut 16, 32 and 64 box
// windows out of a faceted slab whose top and bottom are fans of long thin triangles (as exported
// B-reps have them), once as it is and once with the first window's hole already in the host and
// its opening given again. Near-linear cutting shows as times roughly doubling with the count.
#include "bench_registry.hpp"
#include "median_time.hpp"

#include "../tests/faceted_slab.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "program/execute.hpp"
#include "router/voids/prism_cut/driver.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace {

using namespace tessik::geometry;
using router::voids::BoxCutter;
using router::voids::VoidContext;

constexpr float WIDTH = 8.0f, THICKNESS = 0.25f;
constexpr int PER_SIDE = 200;

Mesh faceted_slab(float length) {
    return tessik::test::faceted_slab(length, WIDTH, THICKNESS, PER_SIDE, false);
}

// `count` windows in rows of four across the slab, through its thickness.
VoidContext windows(int count) {
    VoidContext c;
    for (int i = 0; i < count; ++i) {
        const double x = 2.0 * (i / 4), y = 2.0 * (i % 4);
        c.merged_cutters.push_back({BoxCutter{
            {x + 0.5, y + 0.5, -0.125}, {x + 1.25, y + 1.5, 0.375}, router::voids::Vec3{0, 0, 1}}});
    }
    c.cutters = c.merged_cutters;
    return c;
}

int run(std::span<const std::string> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench void-faceted-cutters\n");
        return 2;
    }
    for (const int count : {16, 32, 64}) {
        const Mesh slab = faceted_slab(2.0f * float(count / 4));
        const VoidContext context = windows(count);
        std::size_t triangles = 0;
        const double ms = tessik::bench::median_ms(3, [&] {
            program::execute::Execution execution(2);
            triangles = router::voids::apply_void_context(execution, Mesh(slab), context, 1)
                            .indices.size() /
                        3;
        });
        // The first window's hole is already there; its opening comes again with the rest.
        VoidContext first;
        first.merged_cutters.push_back(context.merged_cutters.front());
        first.cutters = first.merged_cutters;
        const program::execute::Execution prepare(2);
        const auto holed = router::voids::prism_cut::try_prism_cut(prepare, slab, first);
        const Mesh host = holed ? holed->mesh : slab;
        const double repeat_ms = tessik::bench::median_ms(3, [&] {
            program::execute::Execution execution(2);
            (void)router::voids::apply_void_context(execution, Mesh(host), context, 1);
        });
        std::printf("void_faceted_%d_host_triangles: %zu\n", count, slab.indices.size() / 3);
        std::printf("void_faceted_%d_triangles: %zu\n", count, triangles);
        std::printf("void_faceted_%d_ms: %.3f\n", count, ms);
        std::printf("void_faceted_%d_repeated_hole_ms: %.3f\n", count, repeat_ms);
    }
    return 0;
}

const tessik::bench::BenchRegistration registration("void-faceted-cutters", "", run);

} // namespace
