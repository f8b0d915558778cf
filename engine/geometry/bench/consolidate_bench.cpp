// tessik-bench consolidate [WINDOWS] [CUTS] [RUNS]: the coplanar consolidation stages (buckets,
// plane merge, supported cells, plans, emission, seam conformity when the first emission is open)
// on the sliver soup an exact difference leaves of a wall minus WINDOWS through windows, each
// face quad cut CUTS times per rail (defaults: 50 windows, 2 cuts, about 1,900 triangles).
#include "bench_registry.hpp"

#include "../tests/consolidate_fixtures.hpp"
#include "tessik/geometry/exact_topology.hpp"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

namespace c = tessik::geometry::csg::consolidate;
using tessik::geometry::Mesh;

int run(std::span<const std::string> args) {
    const std::size_t windows = args.size() > 0 ? std::stoul(args[0]) : 50;
    const std::size_t cuts = args.size() > 1 ? std::stoul(args[1]) : 2;
    const std::size_t runs = args.size() > 2 ? std::stoul(args[2]) : 20;
    std::mt19937 rng(1);
    const Mesh soup = tessik::test::consolidation::wall_with_windows(windows, cuts, rng);
    std::printf("consolidate_input_triangles: %zu\n", soup.triangle_count());
    tessik::test::consolidation::Staged staged;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t r = 0; r < runs; ++r) staged = tessik::test::consolidation::run_stages(soup);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("consolidate_runs: %zu\n", runs);
    std::printf("consolidate_ms_per_run: %.3f\n", 1000.0 * seconds / double(runs));
    std::printf("consolidate_triangles_per_second: %.0f\n",
                double(soup.triangle_count()) * double(runs) / seconds);
    std::printf("consolidate_planes: %zu\n", staged.buckets.size());
    std::printf("consolidate_output_triangles: %zu\n", staged.mesh.triangle_count());
    std::printf("consolidate_conformed: %d\n", staged.conformed ? 1 : 0);
    const bool closed = tessik::geometry::exact_topology::strict_closed_mesh(staged.mesh);
    std::printf("consolidate_output_closed: %d\n", closed ? 1 : 0);
    return staged.success && closed ? 0 : 1;
}

const tessik::bench::BenchRegistration REGISTRATION("consolidate", "[WINDOWS] [CUTS] [RUNS]", run);

} // namespace
